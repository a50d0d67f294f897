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

void append(std::vector<TasteEntry>& to, std::vector<TasteEntry> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

TasteSizes tasteSizes(std::int64_t limit) noexcept {
  const std::int64_t n = std::max<std::int64_t>(limit, 1);
  return {std::min(n, kMaxRecentlyPlayed), std::min(n, kMaxLibrary)};
}

asio::awaitable<TasteResult> readTaste(Account& account, WebApi& webApi, History& history,
                                       std::int64_t limit) {
  if (account.currentStatus() != AuthorizationStatus::authorized) {
    co_return TasteResult{};
  }
  const TasteSizes sizes = tasteSizes(limit);
  std::vector<TasteEntry> songs = co_await readHeavyRotation(webApi);
  append(songs, co_await readRecentlyPlayed(history, sizes.recentlyPlayed));
  append(songs, co_await readLibrary(history, sizes.library));

  std::vector<std::string> artists = rankArtists(songs);
  co_return TasteResult{std::move(songs), std::move(artists)};
}

}  // namespace sonovel
