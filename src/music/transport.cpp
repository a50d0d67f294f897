// The transport controls.
#include "music/transport.hpp"

namespace sonovel {

void Transport::pause() {
  player_.pause();
  watch_.emit(true);
}

asio::awaitable<void> Transport::resume() {
  co_await player_.play();
  watch_.emit(true);
}

asio::awaitable<void> Transport::next() {
  co_await player_.skipToNextEntry();
  watch_.emit(true);
}

asio::awaitable<void> Transport::previous() {
  co_await player_.skipToPreviousEntry();
  watch_.emit(true);
}

void Transport::seek(double position) {
  player_.setPlaybackTime(position >= 0 ? position : 0);
  watch_.emit(true);
}

void Transport::stop() {
  player_.stop();
  starts_.disarm();
  watch_.emit(true);
}

}  // namespace sonovel
