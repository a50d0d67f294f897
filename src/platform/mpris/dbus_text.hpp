#pragma once

#include <string>
#include <string_view>

namespace sonovel {

// `text` as D-Bus accepts a string: valid UTF-8 without NUL. Each byte that does not belong to a
// valid sequence becomes U+FFFD and a NUL ends the text, so a bad title cannot make the bus
// reject the whole message.
std::string dbusText(std::string_view text);

}  // namespace sonovel
