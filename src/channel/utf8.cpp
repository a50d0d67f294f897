#include "channel/utf8.hpp"

#include <cstdint>

namespace sonovel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The allowed range of the second byte after a lead byte; later bytes are always 80..BF.
struct Lead {
  int length;  // 0: not a lead byte
  std::uint8_t secondLow, secondHigh;
};

Lead classify(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing beyond U+10FFFF
  return {0, 0, 0};
}

// The bytes at `i` form one well-formed sequence of this many bytes, or, when `valid` is false,
// a maximal invalid subsequence of this many bytes (one replacement character).
struct Step {
  std::size_t length;
  bool valid;
};

Step step(const std::uint8_t* p, std::size_t n, std::size_t i) {
  if (p[i] < 0x80) return {1, true};
  const Lead lead = classify(p[i]);
  if (lead.length == 0) return {1, false};
  std::size_t good = 1;
  while (good < static_cast<std::size_t>(lead.length) && i + good < n) {
    const std::uint8_t c = p[i + good];
    const bool ok =
        good == 1 ? (c >= lead.secondLow && c <= lead.secondHigh) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
    ++good;
  }
  return {good, good == static_cast<std::size_t>(lead.length)};
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Step s = step(p, bytes.size(), i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t ascii = i;
    while (ascii < bytes.size() && p[ascii] < 0x80) ++ascii;
    out.append(bytes.data() + i, ascii - i);
    i = ascii;
    if (i == bytes.size()) break;
    const Step s = step(p, bytes.size(), i);
    if (s.valid) {
      out.append(bytes.data() + i, s.length);
    } else {
      out.append(kReplacement);
    }
    i += s.length;
  }
  return out;
}

}  // namespace sonovel
