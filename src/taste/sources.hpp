#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/music_service.hpp"

namespace sonovel {

// The three readers of the user's listening taste. Each makes exactly one request, waits for it
// and turns the answer into song entries: JSON objects with "title", "artist", "source" ("heavy",
// "recent" or "library") and "kind" ("album" or "song"), plus "id" and "playCount" when known.
// These are optional extras for the host, so a reader never fails: any failure of its request
// gives no entries. Not thread-safe; call from the main thread only.

// What the web API is asked for: the ten albums played most, whatever size the host asked for.
DataRequest heavyRotationRequest();

// The heavy-rotation albums, in the order the web API gives them.
asio::awaitable<std::vector<nlohmann::json>> readHeavyRotation(WebApi& webApi);

// Up to `limit` recently played songs, most recent first as the service gives them.
asio::awaitable<std::vector<nlohmann::json>> readRecentlyPlayed(History& history,
                                                                std::int64_t limit);

// Up to `limit` library songs, most played first, each with its "playCount" when known.
asio::awaitable<std::vector<nlohmann::json>> readLibrary(History& history, std::int64_t limit);

}  // namespace sonovel
