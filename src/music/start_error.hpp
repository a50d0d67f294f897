#pragma once

#include <stdexcept>

namespace sonovel {

// A start the engine refuses before it asks the player for anything. Its text is the whole
// error reply; the platform's own errors pass on unchanged beside it.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No identifier that is not empty.
inline constexpr const char* kNoSongs = "曲がありません";
// The start identifier was not found in the catalog.
inline constexpr const char* kStartSongNotFound = "始めの曲が Apple Music に見つかりません";

}  // namespace sonovel
