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
  // The parser would skip a byte-order mark; the host never sends one, so such a line is refused.
  if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) return std::nullopt;
  if (std::memchr(line.data(), '\0', line.size()) != nullptr) return std::nullopt;
  const std::string text = sanitizeUtf8(line);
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
  nlohmann::json parsed = nlohmann::json::parse(text, check, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || unrepresentable || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace sonovel
