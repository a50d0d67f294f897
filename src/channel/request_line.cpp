#include "channel/request_line.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "channel/output.hpp"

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

// Steps of a walk over text that is valid JSON already: each returns where the thing it skips,
// starting at `at`, ends.
std::size_t skipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr && text[at] != '\0') ++at;
  return at;
}

std::size_t skipString(std::string_view text, std::size_t at) {
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] == '\\') ++at;
  }
  return at + 1;
}

std::size_t skipValue(std::string_view text, std::size_t at) {
  if (text[at] == '"') return skipString(text, at);
  if (text[at] != '{' && text[at] != '[') {
    while (at < text.size() && std::strchr(",}] \t\r\n", text[at]) == nullptr) ++at;
    return at;
  }
  std::size_t depth = 0;
  do {
    const char c = text[at];
    if (c == '"') {
      at = skipString(text, at);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++at;
  } while (depth > 0 && at < text.size());
  return at;
}

// The text of the value of the object's last member "id" (the one the parser keeps), in `text`,
// one JSON object; none when it has none.
std::optional<std::string_view> idText(std::string_view text) {
  std::optional<std::string_view> found;
  std::size_t at = skipSpace(text, 0) + 1;  // past "{"
  for (;;) {
    at = skipSpace(text, at);
    if (at >= text.size() || text[at] != '"') return found;  // the end of an empty object
    const std::size_t keyEnd = skipString(text, at);
    const std::string_view key = text.substr(at, keyEnd - at);
    const bool isId = key == "\"id\"" ||
                      (key.find('\\') != std::string_view::npos && nlohmann::json::parse(key) == "id");
    at = skipSpace(text, skipSpace(text, keyEnd) + 1);  // past ":"
    const std::size_t valueEnd = skipValue(text, at);
    if (isId) found = text.substr(at, valueEnd - at);
    at = skipSpace(text, valueEnd);
    if (at >= text.size() || text[at] != ',') return found;
    ++at;
  }
}

// Keeps an integer "id" as its own text where the JSON writer would write it otherwise: -0, which
// it reads as 0.
void keepIdText(nlohmann::json& request, std::string_view text) {
  const auto id = request.find("id");
  if (id == request.end() || !id->is_number_integer() || *id != 0) return;
  const std::optional<std::string_view> raw = idText(text);
  if (!raw || *raw != "-0") return;
  *id = nlohmann::json::binary(std::vector<std::uint8_t>(raw->begin(), raw->end()));
}

// Builds the value a parse reads into a value of the caller's, which holds all of it at every
// step: when memory runs out midway, what was built so far is there to be taken apart. A member
// named twice keeps its last value, as the library's own parse does. The open lists and objects
// are at most kMaxNestingDepth deep (the line was checked first), so they fit in a fixed array.
class JsonBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit JsonBuilder(nlohmann::json& root) : root_(root) {}

  bool null() override { return place(nullptr) != nullptr; }
  bool boolean(bool value) override { return place(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return place(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return place(value) != nullptr; }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return place(value) != nullptr;
  }
  bool string(string_t& value) override { return place(std::move(value)) != nullptr; }
  bool binary(binary_t& value) override {
    return place(nlohmann::json::binary(std::move(value))) != nullptr;
  }
  bool start_object(std::size_t /*elements*/) override {
    return open(place(nlohmann::json::value_t::object));
  }
  bool key(string_t& name) override {
    member_ = &open_[depth_ - 1]->get_ref<nlohmann::json::object_t&>()[std::move(name)];
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override {
    return open(place(nlohmann::json::value_t::array));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::json::exception& /*error*/) override {
    return false;
  }

 private:
  // Puts `value` where the parse stands: the whole value, the next element of the open list, or
  // the member whose name was just read. Returns where it went.
  nlohmann::json* place(nlohmann::json value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& container = *open_[depth_ - 1];
    if (container.is_array()) {
      auto& elements = container.get_ref<nlohmann::json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    discardJson(*member_);  // a member named twice: its earlier value goes without allocating
    *member_ = std::move(value);
    return member_;
  }
  bool open(nlohmann::json* container) {
    if (depth_ == open_.size()) return false;  // deeper than was checked: refused
    open_[depth_++] = container;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  nlohmann::json& root_;
  std::array<nlohmann::json*, kMaxNestingDepth + 1> open_{};
  std::size_t depth_ = 0;
  nlohmann::json* member_ = nullptr;
};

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
  // The value is built in `parsed`, ours, so that a parse that runs out of memory takes apart what
  // it built without allocating (the library's own parse would destroy it in a way that may).
  nlohmann::json parsed;
  try {
    JsonBuilder builder(parsed);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) {
      discardJson(parsed);
      return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    discardJson(parsed);
    throw;
  }
  if (!parsed.is_object()) return std::nullopt;
  keepIdText(parsed, text);
  return parsed;
}

void appendId(std::string& line, const nlohmann::json& id) {
  if (id.is_binary()) {
    line.append(id.get_binary().begin(), id.get_binary().end());
  } else {
    line += compactJson(id);
  }
}

void discardJson(nlohmann::json& value) noexcept {
  if (value.is_array()) {
    for (nlohmann::json& child : value) discardJson(child);
    value.get_ref<nlohmann::json::array_t&>().clear();
  } else if (value.is_object()) {
    for (auto& member : value.get_ref<nlohmann::json::object_t&>()) discardJson(member.second);
    value.get_ref<nlohmann::json::object_t&>().clear();
  }
  value = nullptr;
}

}  // namespace sonovel
