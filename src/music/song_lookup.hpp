#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/music_service.hpp"

namespace sonovel {

// Resolves catalog identifiers to songs, in batches the catalog accepts, and keeps every song it
// found for the rest of the session: the song cache has no size limit and no expiry, so that the
// catalog is asked for each song once per run (it grows by one song per distinct song found,
// about 300 bytes; docs/protocol.md, "Limits and resources"). Not thread-safe; call from the main
// thread only.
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

 private:
  friend struct MusicTestSeam;

  Catalog& catalog_;
  // Every song found, under the id the catalog reported for it; entries are added and replaced,
  // never removed.
  std::unordered_map<std::string, Song> songCache_;
};

}  // namespace sonovel
