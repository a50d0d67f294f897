// Immediate play: replaces the queue and starts it, joining the host's clock when given a
// position.
#include <cmath>

#include "music/music.hpp"
#include "music/start_plan.hpp"
#include "music/start_selection.hpp"

namespace sonovel {

// {"id":5,"cmd":"play","ids":["1","2"],"startIndex":1,"startAt":12.5,"sampledAtMs":1797379200000}
//   -> {"id":5,"ok":true,"result":true}
asio::awaitable<void> Music::playAt(std::vector<std::string> ids, std::int64_t startIndex,
                                    std::optional<double> startAt, double sampledAtMs) {
  StartSelection selection = co_await selectStart(*this, std::move(ids), startIndex);
  // Every use reads the clock anew: the waits below move "now" on.
  auto elapsed = [this, sampledAtMs] { return (runtime_.nowMs() - sampledAtMs) / 1000; };
  const StartPlan plan = planStart(selection, startAt, elapsed(), startLead);

  Player& player = service_.player;
  player.setQueue(selection.songList, plan.startSong);
  watchQueue();
  armedId.reset();

  if (plan.mode == StartMode::now) {
    co_await player.play();
    emit(true);
    co_return;
  }

  co_await player.prepareToPlay();
  const double seekPosition = elapsed() + *startAt + startLead;
  // The player cannot start before the song's beginning (and NaN goes there too).
  player.setPlaybackTime(seekPosition >= 0 ? seekPosition : 0);
  const double t1 = runtime_.nowMs();
  co_await player.play();
  startLead = learnStartLead(startLead, (runtime_.nowMs() - t1) / 1000);

  // One correction, without the lead this time; it may be negative when the host's song has
  // not reached its beginning yet.
  const double expected = elapsed() + *startAt;
  if (std::abs(player.playbackTime() - expected) > 0.5) player.setPlaybackTime(expected);
  emit(true);
}

}  // namespace sonovel
