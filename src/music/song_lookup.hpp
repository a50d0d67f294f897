#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/music_service.hpp"

namespace sonovel {

// Resolves catalog identifiers to songs, in batches the catalog accepts, and keeps every song it
// found for the rest of the session. Not thread-safe; call from the main thread only.
class SongLookup {
 public:
  explicit SongLookup(Catalog& catalog) : catalog_(catalog) {}
  SongLookup(const SongLookup&) = delete;
  SongLookup& operator=(const SongLookup&) = delete;

  // The songs found, keyed by the very text asked for. Each identifier not cached yet is asked
  // for once; a failing batch ends the lookup with its error, keeping what earlier ones found.
  asio::awaitable<std::unordered_map<std::string, Song>> songs(std::vector<std::string> ids);
  // Looks `ids` up ahead of a start; never fails.
  asio::awaitable<void> prepare(std::vector<std::string> ids);

  // Whether the song reported under `id` is cached.
  bool isCached(const std::string& id) const { return cache_.contains(id); }
  std::size_t cachedCount() const { return cache_.size(); }

 private:
  Catalog& catalog_;
  std::unordered_map<std::string, Song> cache_;
};

}  // namespace sonovel
