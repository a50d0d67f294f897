#pragma once

#include <string>
#include <vector>

#include "platform/music_service.hpp"
#include "platform/sim/sim_context.hpp"

namespace sonovel::sim {

// The fixed listening history of the simulated user. The same on every run.
std::string defaultHeavyRotationBody();
// The `count` most recently played songs, most recent first.
std::vector<Song> recentlyPlayedSongs(int count);
// `count` library songs sorted by play count, highest first; songs without a count come last.
std::vector<Song> librarySongs(int count);

// The web API of the simulated service: it knows the heavy-rotation history only.
// Not thread-safe; call from the main thread only.
class SimWebApi final : public WebApi {
 public:
  explicit SimWebApi(Context& context) : context_(context) {}
  asio::awaitable<std::string> data(DataRequest request) override;

 private:
  Context& context_;
};

// Not thread-safe; call from the main thread only.
class SimHistory final : public History {
 public:
  explicit SimHistory(Context& context) : context_(context) {}
  asio::awaitable<std::vector<Song>> recentlyPlayedSongs(std::int64_t limit) override;
  asio::awaitable<std::vector<Song>> librarySongsByPlayCount(std::int64_t limit) override;

 private:
  Context& context_;
};

}  // namespace sonovel::sim
