// Clock sampling.
#include "music/music.hpp"
#include "music/not_built.hpp"

namespace sonovel {

asio::awaitable<nlohmann::json> Music::clock() {
  notBuilt("clock");
  co_return nlohmann::json();
}

}  // namespace sonovel
