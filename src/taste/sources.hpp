#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <vector>

#include "platform/music_service.hpp"
#include "taste/taste_entry.hpp"

namespace sonovel {

// The three readers of the user's listening taste. Each makes exactly one request, waits for it
// and turns the answer into taste entries, with the id and the play count when known.
// These are optional extras for the host, so a reader never fails: any failure of its request
// gives no entries. Not thread-safe; call from the main thread only.

// What the web API is asked for: the ten items played most (albums, and also playlists and
// stations, which give no entries), whatever size the host asked for.
DataRequest heavyRotationRequest();

// The heavy-rotation albums, in the order the web API gives them.
asio::awaitable<std::vector<TasteEntry>> readHeavyRotation(WebApi& webApi);

// Up to `limit` recently played songs, most recent first as the service gives them.
asio::awaitable<std::vector<TasteEntry>> readRecentlyPlayed(History& history, std::int64_t limit);

// Up to `limit` library songs, most played first, each with its "playCount" when known.
asio::awaitable<std::vector<TasteEntry>> readLibrary(History& history, std::int64_t limit);

}  // namespace sonovel
