#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nowplaying/now_playing.hpp"

namespace sonovel {

// Argument coercion: a missing or wrongly typed argument takes its default, it is never refused.
// `value` is null when the key is absent (as `member` gives it).

// The text elements of a list, in order, duplicates kept; anything else gives the empty list.
std::vector<std::string> strings(const nlohmann::json* value);
// A number (or a boolean, as 1 or 0) as a real; none for anything else.
std::optional<double> num(const nlohmann::json* value);
// An integer argument: `num`, or `fallback` when that gives none, truncated toward zero. Throws
// ServiceError when the result does not fit a 64-bit signed integer.
std::int64_t integer(const nlohmann::json* value, std::int64_t fallback, std::string_view name);

// The Now Playing entry of a "nowPlaying" request's "info": none (clear the entry) unless it is an
// object with a text "title". "artist" and "artwork" count only as texts; "duration" and
// "position" only as numbers (0 otherwise); "playing" only as the boolean true.
std::optional<NowPlayingEntry> nowPlayingEntry(const nlohmann::json* info);

}  // namespace sonovel
