#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>

#include "platform/music_service.hpp"
#include "taste/taste_entry.hpp"

namespace sonovel {

// How many songs the history sources are asked for, from the size the host asked for.
struct TasteSizes {
  std::int64_t recentlyPlayed;  // 1 to 30
  std::int64_t library;         // 1 to 500
};

// A `limit` below 1 counts as 1. Safe from any thread.
TasteSizes tasteSizes(std::int64_t limit) noexcept;

// The user's listening taste. Its songs hold the
// heavy-rotation albums, then the recently played songs, then the most-played library songs,
// neither de-duplicated nor cut to `limit`; its artists rank their artists by frequency. Without
// authorization both lists are empty and nothing is requested. Never fails: a failing source
// contributes nothing. The sources are read one after the other; other work runs on the main
// thread while each is awaited. Not thread-safe; call from the main thread only.
asio::awaitable<TasteResult> readTaste(Account& account, WebApi& webApi, History& history,
                                       std::int64_t limit);

}  // namespace sonovel
