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
// and the escape of a lone surrogate ("\ud800") become U+FFFD first. An integer "id" that the JSON
// writer would write otherwise than the host did (-0, read as 0) is kept as its own text, in a
// binary value (which no line can hold), so that the reply echoes it exactly; see appendId. Safe
// from any thread.
std::optional<nlohmann::json> parseRequestLine(std::string_view line);

// Appends the JSON of a request's `id` to `line`: an id kept as its own text as it came.
void appendId(std::string& line, const nlohmann::json& id);

// Empties `value` without allocating: the JSON library's own destructor takes a list as long as
// a large array or object to take it apart, and running out of memory there, in a destructor,
// would end the agent. Children go first, depth first (requests nest at most kMaxNestingDepth
// deep). Safe from any thread.
void discardJson(nlohmann::json& value) noexcept;

}  // namespace sonovel
