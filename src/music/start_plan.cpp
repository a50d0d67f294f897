// The decisions of the immediate play that need no player.
#include "music/start_plan.hpp"

#include <algorithm>

#include "music/tuning.hpp"

namespace sonovel {

const Song& followingEntry(const std::vector<Song>& list, const Song& song) {
  const auto first =
      std::find_if(list.begin(), list.end(), [&](const Song& s) { return s.id == song.id; });
  if (first == list.end() || first + 1 == list.end()) return song;
  return *(first + 1);
}

StartPlan planStart(const StartSelection& selection, std::optional<double> startAt,
                    double elapsedSeconds, double startLead) {
  const Song& start = selection.startSong;
  if (!startAt) return {StartMode::now, start};
  if (!start.duration) return {StartMode::prepared, start};
  const double estimate = elapsedSeconds + *startAt + startLead;
  // A NaN estimate fails this test and gets a prepared start.
  if (estimate >= *start.duration - tuning::kSongEndMargin) {
    return {StartMode::now, followingEntry(selection.songList, start)};
  }
  return {StartMode::prepared, start};
}

double learnStartLead(double startLead, double callSeconds) {
  return (1 - tuning::kStartLeadStep) * startLead +
         tuning::kStartLeadStep * std::min(callSeconds, tuning::kStartCallCap);
}

}  // namespace sonovel
