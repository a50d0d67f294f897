// The listening-taste request: the three sources gathered in order, their artists ranked.
#include "taste/taste.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "taste/ranking.hpp"
#include "taste/sources.hpp"

namespace sonovel {
namespace {

constexpr std::int64_t kMaxRecentlyPlayed = 30;
constexpr std::int64_t kMaxLibrary = 500;

void append(std::vector<nlohmann::json>& to, std::vector<nlohmann::json> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

TasteSizes tasteSizes(std::int64_t limit) noexcept {
  const std::int64_t n = std::max<std::int64_t>(limit, 1);
  return {std::min(n, kMaxRecentlyPlayed), std::min(n, kMaxLibrary)};
}

asio::awaitable<nlohmann::json> readTaste(Account& account, WebApi& webApi, History& history,
                                          std::int64_t limit) {
  if (account.currentStatus() != AuthorizationStatus::authorized) {
    co_return nlohmann::json{{"songs", nlohmann::json::array()},
                             {"artists", nlohmann::json::array()}};
  }
  const TasteSizes sizes = tasteSizes(limit);
  std::vector<nlohmann::json> songs = co_await readHeavyRotation(webApi);
  append(songs, co_await readRecentlyPlayed(history, sizes.recentlyPlayed));
  append(songs, co_await readLibrary(history, sizes.library));

  const std::vector<std::string> artists = rankArtists(songs);
  co_return nlohmann::json{{"songs", std::move(songs)}, {"artists", artists}};
}

}  // namespace sonovel
