// The transport controls.
#include "music/transport.hpp"

namespace sonovel {

void Transport::pause() {
  player_.pause();
}

asio::awaitable<void> Transport::resume() {
  co_await player_.play();
}

asio::awaitable<void> Transport::next() {
  co_await player_.skipToNextEntry();
}

asio::awaitable<void> Transport::previous() {
  co_await player_.skipToPreviousEntry();
}

void Transport::seek(double position) {
  player_.setPlaybackTime(position >= 0 ? position : 0);
}

void Transport::stop() {
  player_.stop();
  starts_.disarm();
}

}  // namespace sonovel
