// Operations that have not been built yet answer an error reply.
#include "channel/helper_error.hpp"
#include "music/music.hpp"

namespace sonovel {
namespace {
[[noreturn]] void notBuilt(const char* what) {
  throw HelperError(std::string("未実装: ") + what);
}
}  // namespace

asio::awaitable<std::unordered_map<std::string, Song>> Music::songs(std::vector<std::string>) {
  notBuilt("songs");
  co_return std::unordered_map<std::string, Song>{};
}
asio::awaitable<void> Music::prepare(std::vector<std::string>) { co_return; }
asio::awaitable<void> Music::playAt(std::vector<std::string>, std::int64_t, std::optional<double>,
                                    double) {
  notBuilt("play");
  co_return;
}
asio::awaitable<void> Music::arm(std::vector<std::string>, std::int64_t) {
  notBuilt("arm");
  co_return;
}
asio::awaitable<nlohmann::json> Music::handoff(std::vector<std::string>, std::int64_t, double,
                                               double) {
  notBuilt("handoff");
  co_return nlohmann::json();
}
asio::awaitable<nlohmann::json> Music::clock() {
  notBuilt("clock");
  co_return nlohmann::json();
}
void Music::pause() {
  service_.player.pause();
  emit(true);
}
asio::awaitable<void> Music::resume() {
  notBuilt("resume");
  co_return;
}
asio::awaitable<void> Music::next() {
  notBuilt("next");
  co_return;
}
asio::awaitable<void> Music::previous() {
  notBuilt("previous");
  co_return;
}
void Music::seek(double position) {
  service_.player.setPlaybackTime(position >= 0 ? position : 0);
  emit(true);
}
asio::awaitable<nlohmann::json> Music::readTaste(std::int64_t) {
  co_return nlohmann::json{{"songs", nlohmann::json::array()}, {"artists", nlohmann::json::array()}};
}

}  // namespace sonovel
