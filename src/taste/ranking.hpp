#pragma once

#include <string>
#include <vector>

#include "taste/taste_entry.hpp"

namespace sonovel {

// Every distinct non-empty artist of `entries`, the most frequent first; names with equal
// counts keep the order in which they first occur. Names are compared as exact text, so names
// that differ only in case or spacing are different artists. Safe from any thread.
std::vector<std::string> rankArtists(const std::vector<TasteEntry>& entries);

}  // namespace sonovel
