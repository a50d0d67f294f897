// Song lookup and the song cache.
#include "music/song_lookup.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace sonovel {

asio::awaitable<std::unordered_map<std::string, Song>> SongLookup::songs(
    std::vector<std::string> ids) {
  // Each identifier not cached yet, once, in the order of its first occurrence. The cache is read
  // here only: a song another lookup stores while we wait is still asked for.
  std::vector<std::string> missing;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids) {
    if (!id.empty() && !songCache_.contains(id) && seen.insert(id).second) missing.push_back(id);
  }

  // One batch after the other: a failing batch ends the lookup, and what earlier batches found
  // stays cached for the next attempt.
  constexpr std::size_t batchSize = Catalog::kMaxIdsPerRequest;
  for (std::size_t first = 0; first < missing.size(); first += batchSize) {
    const std::size_t last = std::min(first + batchSize, missing.size());
    std::vector<std::string> batch(missing.begin() + first, missing.begin() + last);
    const std::vector<Song> found = co_await catalog_.songs(std::move(batch));
    // Stored under the id the catalog reports, which may differ from the text asked for.
    for (const Song& song : found) songCache_.insert_or_assign(song.id, song);
  }

  // Read afresh, so songs stored meanwhile by another lookup count too.
  std::unordered_map<std::string, Song> result;
  for (const std::string& id : ids) {
    if (auto it = songCache_.find(id); it != songCache_.end()) result.emplace(id, it->second);
  }
  co_return result;
}

asio::awaitable<void> SongLookup::prepare(std::vector<std::string> ids) {
  try {
    co_await songs(std::move(ids));
  } catch (const std::exception&) {
    // Only a warm-up: a later start looks the songs up again and reports what fails then.
  }
}

}  // namespace sonovel
