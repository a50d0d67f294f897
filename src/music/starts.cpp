// The immediate play: replaces the queue and starts it, joining the host's clock when given a
// position.
#include "music/starts.hpp"

#include <cmath>

#include "music/start_plan.hpp"
#include "music/start_selection.hpp"
#include "music/tuning.hpp"

namespace sonovel {

Starts::Starts(Runtime& runtime, Player& player, PlayerWatch& watch, SongLookup& lookup,
               const EngineListener& listener)
    : runtime_(runtime),
      player_(player),
      watch_(watch),
      lookup_(lookup),
      listener_(listener),
      leads_(player.typicalStartLeads()) {}

asio::awaitable<void> Starts::playAt(std::vector<std::string> ids, std::int64_t startIndex,
                                     std::optional<double> startAt, double sampledAtMs) {
  StartSelection selection = co_await selectStart(lookup_, std::move(ids), startIndex);
  // Every use reads the clock anew: the waits below move "now" on.
  auto elapsed = [this, sampledAtMs] { return (runtime_.nowMs() - sampledAtMs) / 1000; };
  const StartPlan plan = planStart(selection, startAt, elapsed(), leads_.startLead);

  Player& player = player_;
  player.setQueue(selection.songList, plan.startSong);
  watch_.watchQueue();
  armedId_.reset();

  if (plan.mode == StartMode::now) {
    co_await player.play();
    co_return;
  }

  co_await player.prepareToPlay();
  const double seekPosition = elapsed() + *startAt + leads_.startLead;
  // The player cannot start before the song's beginning (and NaN goes there too).
  player.setPlaybackTime(seekPosition >= 0 ? seekPosition : 0);
  const double t1 = runtime_.nowMs();
  co_await player.play();
  leads_.startLead = learnStartLead(leads_.startLead, (runtime_.nowMs() - t1) / 1000);

  // One correction, without the lead this time; it may be negative when the host's song has
  // not reached its beginning yet.
  const double expected = elapsed() + *startAt;
  if (std::abs(player.playbackTime() - expected) > tuning::kPlayCorrection) {
    player.setPlaybackTime(expected);
  }
}

}  // namespace sonovel
