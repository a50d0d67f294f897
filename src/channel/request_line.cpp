#include "channel/request_line.hpp"

#include <cmath>
#include <cstring>

#include "channel/utf8.hpp"

namespace sonovel {
namespace {

// Whether brackets outside of strings nest deeper than the limit. Cheap, and it keeps deep input
// away from the parser altogether.
bool nestsTooDeep(std::string_view text) {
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
      if (++depth > kMaxNestingDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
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
  if (nestsTooDeep(text)) return std::nullopt;

  // A number beyond the range of a double (1e400) would be written back as null; such a line is
  // refused instead, so that every accepted request can be answered.
  bool unrepresentable = false;
  auto check = [&unrepresentable](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    if (event == nlohmann::json::parse_event_t::value && value.is_number_float() &&
        !std::isfinite(value.get<double>())) {
      unrepresentable = true;
    }
    return true;
  };
  nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || unrepresentable || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace sonovel
