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

}  // namespace

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t ascii = i;
    while (ascii < n && p[ascii] < 0x80) ++ascii;
    out.append(bytes.data() + i, ascii - i);
    i = ascii;
    if (i >= n) break;

    const Lead lead = classify(p[i]);
    if (lead.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Count how many bytes of the sequence are well formed.
    std::size_t good = 1;
    while (good < static_cast<std::size_t>(lead.length) && i + good < n) {
      const std::uint8_t c = p[i + good];
      const bool ok =
          good == 1 ? (c >= lead.secondLow && c <= lead.secondHigh) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (good == static_cast<std::size_t>(lead.length)) {
      out.append(bytes.data() + i, good);
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

}  // namespace sonovel
