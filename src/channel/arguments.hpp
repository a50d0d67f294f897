#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channel/argument_spec.hpp"
#include "nowplaying/now_playing.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// Argument coercion: a missing or wrongly typed argument takes its default, it is never refused.
// `value` is null when the key is absent (as `member` gives it).

// The text elements of a list, in order, duplicates kept; anything else gives the empty list.
std::vector<std::string> strings(const nlohmann::json* value);
// A number (or a boolean, as 1 or 0) as a real; none for anything else.
std::optional<double> num(const nlohmann::json* value);
// An integer argument: `num`, or `fallback` when that gives none, truncated toward zero. Throws
// HelperError when the result does not fit a 64-bit signed integer.
std::int64_t integer(const nlohmann::json* value, std::int64_t fallback, std::string_view name);

// The Now Playing entry of a "nowPlaying" request's "info": none (clear the entry) unless it is an
// object with a text "title". "artist" and "artwork" count only as texts; "duration" and
// "position" only as numbers (0 otherwise); "playing" only as the boolean true.
std::optional<NowPlayingEntry> nowPlayingEntry(const nlohmann::json* info);

// A request's arguments, read as its command's row declares them: each read names an argument of
// the row, of the kind asked for, and takes the row's default. A name the row does not declare,
// or declares of another kind, is a fault of the table (std::logic_error). `request` must outlive
// this; `clock` gives "now" at the moment of the read.
class RequestArguments {
 public:
  RequestArguments(std::span<const ArgumentSpec> specs, const nlohmann::json& request,
                   const Runtime& clock)
      : specs_(specs), request_(request), clock_(clock) {}

  std::vector<std::string> ids(std::string_view name) const;
  // Throws HelperError when the integer does not fit a 64-bit signed integer.
  std::int64_t integer(std::string_view name) const;
  // A real whose default is a number or now.
  double real(std::string_view name) const;
  // A real whose default is to be absent.
  std::optional<double> optionalReal(std::string_view name) const;
  std::optional<NowPlayingEntry> info(std::string_view name) const;

 private:
  const ArgumentSpec& spec(std::string_view name, ArgumentKind kind) const;
  const nlohmann::json* value(std::string_view name) const;

  std::span<const ArgumentSpec> specs_;
  const nlohmann::json& request_;
  const Runtime& clock_;
};

}  // namespace sonovel
