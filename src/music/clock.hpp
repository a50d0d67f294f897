#pragma once

#include <asio/awaitable.hpp>

#include "music/player_watch.hpp"
#include "music/readings.hpp"
#include "platform/music_service.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// Samples the player's position against the wall clock kClockSamples times, kClockSampleGap apart
// (tuning.hpp), and gives where it stood at the last sample; while playing, the median of the
// samples projected to that moment, so that one read delayed by other work does not move it.
// Main thread only.
asio::awaitable<ClockReading> readClock(Runtime& runtime, Player& player, const PlayerWatch& watch);

}  // namespace sonovel
