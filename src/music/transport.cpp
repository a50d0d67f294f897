// Transport controls.
#include "music/music.hpp"
#include "music/not_built.hpp"

namespace sonovel {

void Music::pause() {
  service_.player.pause();
  emit(true);
}

asio::awaitable<void> Music::resume() {
  notBuilt("resume");
  co_return;
}

asio::awaitable<void> Music::next() {
  notBuilt("next");
  co_return;
}

asio::awaitable<void> Music::previous() {
  notBuilt("previous");
  co_return;
}

void Music::seek(double position) {
  service_.player.setPlaybackTime(position >= 0 ? position : 0);
  emit(true);
}

}  // namespace sonovel
