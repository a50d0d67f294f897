#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/utf8.hpp"

namespace sonovel::mpris {

namespace dbus_text_detail {

// Whether the well-formed sequence of 3 or 4 bytes at `p` is a noncharacter: U+FDD0 to U+FDEF, or
// the last two code points of a plane (U+FFFE, U+FFFF, U+1FFFE, ... U+10FFFF).
inline bool isNoncharacter(const std::uint8_t* p, std::size_t length) {
  if (length == 3) {
    return p[0] == 0xEF && ((p[1] == 0xB7 && p[2] >= 0x90 && p[2] <= 0xAF) ||
                            (p[1] == 0xBF && p[2] >= 0xBE));
  }
  // Four bytes: the plane's low 16 bits are 1111 1111 1111 111x when the second byte ends in
  // 1111, the third is BF and the fourth BE or BF.
  return length == 4 && (p[1] & 0x0F) == 0x0F && p[2] == 0xBF && p[3] >= 0xBE;
}

}  // namespace dbus_text_detail

// `text` as D-Bus accepts a string: valid UTF-8 without NUL and without noncharacters (sd-bus
// refuses those, and with them the whole message). Invalid sequences and noncharacters become
// U+FFFD and a NUL ends the text, so a bad title cannot make the bus reject the whole message.
inline std::string dbusText(std::string_view text) {
  const std::string valid = sanitizeUtf8(text.substr(0, text.find('\0')));
  std::string out;
  out.reserve(valid.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(valid.data());
  for (std::size_t i = 0; i < valid.size();) {
    // Valid by now, so the lead byte gives the length.
    const std::size_t length = p[i] < 0xE0 ? (p[i] < 0x80 ? 1 : 2) : (p[i] < 0xF0 ? 3 : 4);
    if (dbus_text_detail::isNoncharacter(p + i, length)) {
      out.append(utf8_detail::kReplacement);
    } else {
      out.append(valid, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace sonovel::mpris
