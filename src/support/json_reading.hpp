#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace sonovel {

// JSON the agent reads (a request line, a web API body) may nest no deeper than this: the agent
// writes some of it back, and writing JSON recurses once per level.
inline constexpr int kMaxNestingDepth = 512;

// Whether the brackets of `text` outside of strings nest deeper than `maxDepth`. Cheap, and it
// keeps deep input away from the parser altogether. Safe from any thread.
inline bool nestsDeeperThan(std::string_view text, int maxDepth = kMaxNestingDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The value under `key` of `object`, or null when `object` is no object or has no such key.
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace sonovel
