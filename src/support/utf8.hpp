#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sonovel {

namespace utf8_detail {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The bytes at `i` form one well-formed sequence of `length` bytes or, when `valid` is false, a
// maximal invalid subsequence of `length` bytes (the part that one replacement character stands
// for). Rejects overlong forms, surrogates and code points past U+10FFFF.
struct Step {
  std::size_t length;
  bool valid;
};

inline Step step(const std::uint8_t* p, std::size_t n, std::size_t i) {
  const std::uint8_t b = p[i];
  if (b < 0x80) return {1, true};
  // The sequence's length and the allowed range of its second byte; later bytes are 80..BF.
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b == 0xE0) {
    length = 3, low = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    length = 3;
  } else if (b == 0xED) {
    length = 3, high = 0x9F;
  } else if (b == 0xF0) {
    length = 4, low = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    length = 4;
  } else if (b == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t good = 1;
  while (good < length && i + good < n) {
    const std::uint8_t c = p[i + good];
    if (good == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
    ++good;
  }
  return {good, good == length};
}

}  // namespace utf8_detail

// Whether `bytes` is well-formed UTF-8 (so that sanitizeUtf8 would change nothing).
inline bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const utf8_detail::Step s = utf8_detail::step(p, bytes.size(), i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

// Replaces every maximal invalid UTF-8 subsequence of `bytes` with one U+FFFD, as Python's
// bytes.decode("utf-8", "replace") does; valid text passes unchanged.
inline std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t ascii = i;
    while (ascii < bytes.size() && p[ascii] < 0x80) ++ascii;
    out.append(bytes.data() + i, ascii - i);
    i = ascii;
    if (i == bytes.size()) break;
    const utf8_detail::Step s = utf8_detail::step(p, bytes.size(), i);
    if (s.valid) {
      out.append(bytes.data() + i, s.length);
    } else {
      out.append(utf8_detail::kReplacement);
    }
    i += s.length;
  }
  return out;
}

}  // namespace sonovel
