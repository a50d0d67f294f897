#pragma once

#include <string>
#include <string_view>

#include "support/utf8.hpp"

namespace sonovel::mpris {

// `text` as D-Bus accepts a string: valid UTF-8 without NUL. Invalid sequences become U+FFFD and
// a NUL ends the text, so a bad title cannot make the bus reject the whole message.
inline std::string dbusText(std::string_view text) {
  return sanitizeUtf8(text.substr(0, text.find('\0')));
}

}  // namespace sonovel::mpris
