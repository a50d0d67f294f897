// Immediate play.
#include "music/music.hpp"
#include "music/not_built.hpp"

namespace sonovel {

asio::awaitable<void> Music::playAt(std::vector<std::string>, std::int64_t, std::optional<double>,
                                    double) {
  notBuilt("play");
  co_return;
}

}  // namespace sonovel
