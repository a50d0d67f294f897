#pragma once

#include <ostream>
#include <string>

#include "taste/taste_entry.hpp"

namespace sonovel {

// A taste entry in a test's failure message (gtest finds this beside the type).
inline void PrintTo(const TasteEntry& e, std::ostream* os) {
  *os << "{\"" << e.title << "\" by \"" << e.artist << "\", source " << static_cast<int>(e.source)
      << ", kind " << static_cast<int>(e.kind) << ", id " << e.id.value_or("none") << ", plays "
      << (e.playCount ? std::to_string(*e.playCount) : "none") << "}";
}

}  // namespace sonovel
