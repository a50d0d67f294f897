#include "channel/request_line.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "support/utf8.hpp"

namespace sonovel {
namespace {

// The value of the four hex digits at `text[at]`, or -1 when they are not four hex digits.
int hexQuad(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool isHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Rewrites every escape of a lone surrogate (a high one without a low one right after it, or a
// low one on its own) as the escape of U+FFFD, so that the parser, which refuses them, reads the
// replacement character instead, as it does for invalid UTF-8. Hosts written in JavaScript send
// such escapes for a text cut in the middle of a pair. Every other escape is left alone, an
// escaped backslash followed by "u" included. Returns none when there is nothing to rewrite.
std::optional<std::string> replaceLoneSurrogateEscapes(std::string_view text) {
  std::optional<std::string> rewritten;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      ++i;  // a two-character escape ("\\", "\n"...): its second character is no escape
      continue;
    }
    const int unit = hexQuad(text, i + 2);
    if (isHighSurrogate(unit) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
        isLowSurrogate(hexQuad(text, i + 8))) {
      i += 11;  // a valid pair
      continue;
    }
    if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      if (!rewritten) rewritten.emplace(text);
      rewritten->replace(i + 2, 4, "FFFD");  // the same length: the offsets still hold
    }
    i += 5;
  }
  return rewritten;
}

}  // namespace

std::optional<nlohmann::json> parseRequestLine(std::string_view line) {
  // Only an object can be a request: anything that does not begin with "{" and end with "}" is
  // skipped before any work is spent on it (a long line of garbage costs one look at each end).
  // This also refuses a byte-order mark, which the parser would otherwise skip.
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  const std::size_t last = line.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos || line[first] != '{' || line[last] != '}') {
    return std::nullopt;
  }
  if (std::memchr(line.data(), '\0', line.size()) != nullptr) return std::nullopt;
  // Most lines are valid UTF-8 and are parsed where they lie; only a line with invalid bytes is
  // copied, with them repaired.
  std::string repaired;
  std::string_view text = line;
  if (!isValidUtf8(line)) {
    repaired = sanitizeUtf8(line);
    text = repaired;
  }
  if (nestsDeeperThan(text, kMaxNestingDepth)) return std::nullopt;
  if (std::optional<std::string> replaced = replaceLoneSurrogateEscapes(text)) {
    repaired = std::move(*replaced);
    text = repaired;
  }

  // A number beyond the range of a double (1e400) would be written back as null; the parser
  // refuses such a line, so that every accepted request can be answered.
  nlohmann::json parsed =
      nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace sonovel
