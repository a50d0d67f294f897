#pragma once

#include <optional>
#include <vector>

#include "music/start_selection.hpp"
#include "platform/music_service.hpp"

namespace sonovel {

// How an immediate play starts: at once from the beginning of a song, or prepared and sought to
// the position the host's clock demands.
enum class StartMode { now, prepared };

struct StartPlan {
  StartMode mode;
  Song startSong;
};

// Decides the start of a play. Without `startAt` the start song plays now. With it, a song of
// unknown length gets a prepared start; a song that would sound in its last kSongEndMargin seconds
// or past its end (estimate = elapsed + startAt + lead, against duration - kSongEndMargin) is not
// joined there: the entry
// after it plays from its beginning, or the song itself when it is the last entry.
StartPlan planStart(const StartSelection& selection, std::optional<double> startAt,
                    double elapsedSeconds, double startLead);

// The entry after the first entry of `list` with the id of `song`, or `song` itself when there is
// no such entry or nothing follows it.
const Song& followingEntry(const std::vector<Song>& list, const Song& song);

// The start lead moves kStartLeadStep of the way towards the measured duration of the play call; a
// call slower than kStartCallCap seconds counts as that long (tuning.hpp).
double learnStartLead(double startLead, double callSeconds);

}  // namespace sonovel
