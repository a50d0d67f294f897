// Song lookup and the song cache.
#include "music/music.hpp"
#include "music/not_built.hpp"

namespace sonovel {

asio::awaitable<std::unordered_map<std::string, Song>> Music::songs(std::vector<std::string>) {
  notBuilt("songs");
  co_return std::unordered_map<std::string, Song>{};
}

asio::awaitable<void> Music::prepare(std::vector<std::string>) { co_return; }

}  // namespace sonovel
