// The readers of the three taste sources.
#include "taste/sources.hpp"

#include <exception>

#include "taste/catalog_id.hpp"
#include "taste/heavy_rotation.hpp"

namespace sonovel {
namespace {

// One entry per song, in the order given; the library's entries also carry the play count the
// library knows.
std::vector<TasteEntry> songEntries(const std::vector<Song>& songs, TasteSource source,
                                    bool withPlayCount) {
  std::vector<TasteEntry> entries;
  entries.reserve(songs.size());
  for (const Song& song : songs) {
    TasteEntry entry{song.title,      song.artistName, source,
                     TasteKind::song, catalogId(song), std::nullopt};
    if (withPlayCount) entry.playCount = song.playCount;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

DataRequest heavyRotationRequest() {
  return DataRequest{"/v1/me/history/heavy-rotation", "limit=10", std::chrono::seconds(60)};
}

asio::awaitable<std::vector<TasteEntry>> readHeavyRotation(WebApi& webApi) {
  std::string body;
  try {
    body = co_await webApi.data(heavyRotationRequest());
  } catch (const std::exception&) {
    co_return std::vector<TasteEntry>{};
  }
  co_return heavyRotationEntries(body);
}

asio::awaitable<std::vector<TasteEntry>> readRecentlyPlayed(History& history, std::int64_t limit) {
  std::vector<Song> songs;
  try {
    songs = co_await history.recentlyPlayedSongs(limit);
  } catch (const std::exception&) {
    co_return std::vector<TasteEntry>{};
  }
  co_return songEntries(songs, TasteSource::recent, false);
}

asio::awaitable<std::vector<TasteEntry>> readLibrary(History& history, std::int64_t limit) {
  std::vector<Song> songs;
  try {
    songs = co_await history.librarySongsByPlayCount(limit);
  } catch (const std::exception&) {
    co_return std::vector<TasteEntry>{};
  }
  co_return songEntries(songs, TasteSource::library, true);
}

}  // namespace sonovel
