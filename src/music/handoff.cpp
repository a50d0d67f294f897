// Synchronized hand-off.
#include "music/music.hpp"
#include "music/not_built.hpp"

namespace sonovel {

asio::awaitable<nlohmann::json> Music::handoff(std::vector<std::string>, std::int64_t, double,
                                               double) {
  notBuilt("handoff");
  co_return nlohmann::json();
}

}  // namespace sonovel
