#pragma once

#include <string>
#include <string_view>

namespace sonovel {

// Replaces every maximal invalid UTF-8 subsequence of `bytes` with one U+FFFD, as
// Python's bytes.decode("utf-8", "replace") does; valid text passes unchanged.
std::string sanitizeUtf8(std::string_view bytes);
// Whether `bytes` is well-formed UTF-8 (so that sanitizeUtf8 would change nothing).
bool isValidUtf8(std::string_view bytes);

}  // namespace sonovel
