// The listening-taste request of the engine.
#include "taste/taste.hpp"

#include "music/music.hpp"

namespace sonovel {

// Reads no field of the engine and touches no player state, so playback requests may run while
// it waits for the sources.
asio::awaitable<nlohmann::json> Music::readTaste(std::int64_t limit) {
  co_return co_await sonovel::readTaste(service_.account, service_.webApi, service_.history, limit);
}

}  // namespace sonovel
