// The readers of the three taste sources.
#include "taste/sources.hpp"

#include <exception>

#include "taste/catalog_id.hpp"
#include "taste/heavy_rotation.hpp"

namespace sonovel {
namespace {

nlohmann::json songEntry(const Song& song, const char* source) {
  nlohmann::json entry = {
      {"title", song.title}, {"artist", song.artistName}, {"source", source}, {"kind", "song"}};
  if (auto id = catalogId(song)) entry["id"] = std::move(*id);
  return entry;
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
  std::vector<nlohmann::json> entries;
  entries.reserve(songs.size());
  for (const Song& song : songs) entries.push_back(songEntry(song, "recent"));
  co_return entries;
}

asio::awaitable<std::vector<nlohmann::json>> readLibrary(History& history, std::int64_t limit) {
  std::vector<Song> songs;
  try {
    songs = co_await history.librarySongsByPlayCount(limit);
  } catch (const std::exception&) {
    co_return std::vector<nlohmann::json>{};
  }
  std::vector<nlohmann::json> entries;
  entries.reserve(songs.size());
  for (const Song& song : songs) {
    nlohmann::json entry = songEntry(song, "library");
    if (song.playCount) entry["playCount"] = *song.playCount;
    entries.push_back(std::move(entry));
  }
  co_return entries;
}

}  // namespace sonovel
