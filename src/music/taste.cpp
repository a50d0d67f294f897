// The listening-taste request of the engine.
#include "music/music.hpp"

namespace sonovel {

asio::awaitable<nlohmann::json> Music::readTaste(std::int64_t) {
  co_return nlohmann::json{{"songs", nlohmann::json::array()},
                           {"artists", nlohmann::json::array()}};
}

}  // namespace sonovel
