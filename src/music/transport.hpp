#pragma once

#include <asio/awaitable.hpp>

#include "music/starts.hpp"
#include "platform/music_service.hpp"

namespace sonovel {

// The transport controls: one player call each. They report no state of their own (the caller
// reports once one has succeeded).
// Not thread-safe; call from the main thread only.
class Transport {
 public:
  Transport(Player& player, Starts& starts) : player_(player), starts_(starts) {}

  void pause();
  asio::awaitable<void> resume();
  asio::awaitable<void> next();
  asio::awaitable<void> previous();
  // Negative and not-a-number targets go to the start; there is no upper bound.
  void seek(double position);
  // Stops the player and forgets the armed song.
  void stop();

 private:
  Player& player_;
  Starts& starts_;
};

}  // namespace sonovel
