// Armed start.
#include "music/music.hpp"
#include "music/not_built.hpp"

namespace sonovel {

asio::awaitable<void> Music::arm(std::vector<std::string>, std::int64_t) {
  notBuilt("arm");
  co_return;
}

}  // namespace sonovel
