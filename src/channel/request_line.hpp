#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "support/json_reading.hpp"

namespace sonovel {

// Turns one request line (without its line feed) into the request object, or none when the line
// must be skipped silently: not strict JSON, not an object at the top level, trailing text, a raw
// NUL byte, a byte-order mark, a number too large to write back, or nesting deeper than
// kMaxNestingDepth (writing such a value back, the "id", would recurse that deep). Invalid UTF-8
// and the escape of a lone surrogate ("\ud800") become U+FFFD first. Safe from any thread.
std::optional<nlohmann::json> parseRequestLine(std::string_view line);

}  // namespace sonovel
