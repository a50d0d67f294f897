// Synchronized hand-off: starts a song where the host's clock says it is now, confirms the start
// by watching the position and learns the start leads from it.
#include <chrono>
#include <cmath>

#include "music/handoff_fit.hpp"
#include "music/start_selection.hpp"
#include "music/start_watch.hpp"
#include "music/starts.hpp"
#include "music/tuning.hpp"

namespace sonovel {

asio::awaitable<HandoffMeasurement> Starts::handoff(std::vector<std::string> ids,
                                                    std::int64_t startIndex, double position,
                                                    double sampledAtMs) {
  Player& player = player_;
  const std::optional<std::string> firstId = startSongId(ids, startIndex);
  bool armedNow = false;
  // The armed song is started as it stands only while the player still stands at it; after a
  // skip, or a start of another song, it is armed afresh.
  if (!(armedId_ && firstId && *armedId_ == *firstId && watch_.currentSongId() == armedId_)) {
    co_await arm(std::move(ids), startIndex);
    armedNow = true;
  }

  const double positionBefore = player.playbackTime();
  const double t0 = runtime_.nowMs();
  const double target = position + (t0 - sampledAtMs) / 1000;
  const double distance = target - positionBefore;
  const bool near = isNearSeek(distance);
  const double lead = near ? leads_.leadNear : leads_.leadFar;
  const double seekPosition = target + lead >= 0 ? target + lead : 0;  // NaN goes to 0 too
  player.setPlaybackTime(seekPosition);
  const double callMs = runtime_.nowMs();
  // The watch's deadline runs on the monotonic clock, so a wall-clock step cannot stretch it.
  const MonoTime deadline = runtime_.monoNow() + tuning::kHandoffWatch;

  co_await player.play();
  armedId_.reset();

  StartWatch watch(seekPosition);
  while (runtime_.monoNow() < deadline) {
    // Position first, then the clock, with nothing in between.
    const double p = player.playbackTime();
    const double t = runtime_.nowMs();
    if (auto atMs = watch.add({t, p})) listener_.started(*atMs, seekPosition);
    if (watch.enough(t)) break;
    co_await runtime_.sleepFor(tuning::kHandoffSample);
  }

  HandoffMeasurement result;
  result.target = seekPosition;
  result.callMs = callMs;
  result.armedNow = armedNow;
  result.near = near;
  // A player that reported no usable position before the seek leaves a distance that is not a
  // number (counted as far); it is reported as none, so the started player is not answered with
  // an unwritable result.
  if (std::isfinite(distance)) result.distance = distance;
  if (watch.confirmed()) {
    const double confirmMs = *watch.confirmMs();
    result.confirmMs = confirmMs;
    const auto& samples = watch.confirmationSamples();
    if (samples.size() < 4) {
      result.startedAtMs = confirmMs;
    } else {
      const StartFit fit = fitStart(samples, seekPosition);
      const double measuredLead = (fit.startedAtMs - callMs) / 1000;
      result.startedAtMs = fit.startedAtMs;
      result.slope = fit.slope;
      result.lead = measuredLead;
      // The other hand-offs may have moved the lead meanwhile; learn from its value now.
      double& learned = near ? leads_.leadNear : leads_.leadFar;
      learned = learnHandoffLead(learned, measuredLead);
    }
  }
  co_return result;
}

}  // namespace sonovel
