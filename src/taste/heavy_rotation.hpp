#pragma once

#include <string>
#include <vector>

#include "taste/taste_entry.hpp"

namespace sonovel {

// The album entries of a heavy-rotation response body from the web API, in body order. The body
// must be strict JSON nested no deeper than kMaxNestingDepth: an object whose "data" is an array of
// objects; anything else, including one element of "data" that is not an object, gives no entries
// at all. Items of type "albums" and "library-albums" with a text attributes.name give an entry;
// only "albums" items carry their "id". Safe from any thread.
std::vector<TasteEntry> heavyRotationEntries(const std::string& body);

}  // namespace sonovel
