// Song lookup and the song cache.
#include <exception>
#include <unordered_set>

#include "music/music.hpp"

namespace sonovel {
namespace {

// The catalog answers at most this many identifiers per request.
constexpr std::size_t kBatchSize = 100;

}  // namespace

asio::awaitable<std::unordered_map<std::string, Song>> Music::songs(std::vector<std::string> ids) {
  // Each identifier not cached yet, once, in the order of its first occurrence. The cache is read
  // here only: a song another lookup stores while we wait is still asked for.
  std::vector<std::string> missing;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids) {
    if (!id.empty() && !songCache.contains(id) && seen.insert(id).second) missing.push_back(id);
  }

  // One batch after the other: a failing batch ends the lookup, and what earlier batches found
  // stays cached for the next attempt.
  for (std::size_t first = 0; first < missing.size(); first += kBatchSize) {
    const std::size_t last = std::min(first + kBatchSize, missing.size());
    std::vector<std::string> batch(missing.begin() + first, missing.begin() + last);
    const std::vector<Song> found = co_await service_.catalog.songs(std::move(batch));
    // Stored under the id the catalog reports, which may differ from the text asked for.
    for (const Song& song : found) songCache.insert_or_assign(song.id, song);
  }

  // Read afresh, so songs stored meanwhile by another lookup count too.
  std::unordered_map<std::string, Song> result;
  for (const std::string& id : ids) {
    if (auto it = songCache.find(id); it != songCache.end()) result.emplace(id, it->second);
  }
  co_return result;
}

// {"id":4,"cmd":"prepare","ids":["1","2"]} -> {"id":4,"ok":true,"result":true}
asio::awaitable<void> Music::prepare(std::vector<std::string> ids) {
  try {
    co_await songs(std::move(ids));
  } catch (const std::exception&) {
    // Only a warm-up: a later start looks the songs up again and reports what fails then.
  }
}

}  // namespace sonovel
