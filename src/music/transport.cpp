// Transport controls: one player call each, then a forced state event so that the host sees the
// new state before the reply. A failing call writes no event; its error is the reply.
#include "music/music.hpp"

namespace sonovel {

// {"id":9,"cmd":"pause"} -> {"id":9,"ok":true,"result":true}
void Music::pause() {
  service_.player.pause();
  emit(true);
}

// {"id":10,"cmd":"resume"} -> {"id":10,"ok":true,"result":true}
asio::awaitable<void> Music::resume() {
  co_await service_.player.play();
  emit(true);
}

// {"id":11,"cmd":"next"} -> {"id":11,"ok":true,"result":true}
asio::awaitable<void> Music::next() {
  co_await service_.player.skipToNextEntry();
  emit(true);
}

// {"id":12,"cmd":"previous"} -> {"id":12,"ok":true,"result":true}
asio::awaitable<void> Music::previous() {
  co_await service_.player.skipToPreviousEntry();
  emit(true);
}

// {"id":13,"cmd":"seek","position":12.5} -> {"id":13,"ok":true,"result":true}
void Music::seek(double position) {
  // Negative and not-a-number targets go to the start; there is no upper bound.
  service_.player.setPlaybackTime(position >= 0 ? position : 0);
  emit(true);
}

}  // namespace sonovel
