#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sonovel {

// A body nested deeper than this is treated as unreadable: the entries are later written back to
// the host, and writing JSON recurses once per level.
inline constexpr int kMaxBodyNestingDepth = 512;

// The album entries of a heavy-rotation response body from the web API, in body order. The body
// must be strict JSON: an object whose "data" is an array of objects; anything else, including one
// element of "data" that is not an object, gives no entries at all. Items of type "albums" and
// "library-albums" with a text attributes.name give an entry; only "albums" items carry their "id".
// Safe from any thread.
std::vector<nlohmann::json> heavyRotationEntries(const std::string& body);

}  // namespace sonovel
