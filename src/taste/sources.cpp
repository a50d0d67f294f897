// The readers of the three taste sources.
#include "taste/sources.hpp"

#include <exception>

#include "taste/catalog_id.hpp"
#include "taste/heavy_rotation.hpp"

namespace sonovel {
namespace {

// One entry per song, in the order given; the library's entries also carry the play count the
// library knows.
std::vector<nlohmann::json> songEntries(const std::vector<Song>& songs, const char* source,
                                        bool withPlayCount) {
  std::vector<nlohmann::json> entries;
  entries.reserve(songs.size());
  for (const Song& song : songs) {
    nlohmann::json entry = {
        {"title", song.title}, {"artist", song.artistName}, {"source", source}, {"kind", "song"}};
    if (auto id = catalogId(song)) entry["id"] = std::move(*id);
    if (withPlayCount && song.playCount) entry["playCount"] = *song.playCount;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

DataRequest heavyRotationRequest() {
  return DataRequest{"/v1/me/history/heavy-rotation", "limit=10", std::chrono::seconds(60)};
}

asio::awaitable<std::vector<nlohmann::json>> readHeavyRotation(WebApi& webApi) {
  std::string body;
  try {
    body = co_await webApi.data(heavyRotationRequest());
  } catch (const std::exception&) {
    co_return std::vector<nlohmann::json>{};
  }
  co_return heavyRotationEntries(body);
}

asio::awaitable<std::vector<nlohmann::json>> readRecentlyPlayed(History& history,
                                                                std::int64_t limit) {
  std::vector<Song> songs;
  try {
    songs = co_await history.recentlyPlayedSongs(limit);
  } catch (const std::exception&) {
    co_return std::vector<nlohmann::json>{};
  }
  co_return songEntries(songs, "recent", false);
}

asio::awaitable<std::vector<nlohmann::json>> readLibrary(History& history, std::int64_t limit) {
  std::vector<Song> songs;
  try {
    songs = co_await history.librarySongsByPlayCount(limit);
  } catch (const std::exception&) {
    co_return std::vector<nlohmann::json>{};
  }
  co_return songEntries(songs, "library", true);
}

}  // namespace sonovel
