// Reading the heavy-rotation albums out of the web API's response body.
#include "taste/heavy_rotation.hpp"

#include <algorithm>

namespace sonovel {
namespace {

// Strict JSON (no comments, no trailing text), or none. Containers deeper than
// kMaxBodyNestingDepth make the whole body unreadable; the callback drops them as they open, so
// the parsed value never holds them.
std::optional<nlohmann::json> parseBody(const std::string& body) {
  bool tooDeep = false;
  auto limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    // `depth` counts the containers already open around this one.
    if (opens && depth >= kMaxBodyNestingDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  nlohmann::json parsed = nlohmann::json::parse(body, limitDepth, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || tooDeep) return std::nullopt;
  return parsed;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string textOr(const nlohmann::json* value, std::string fallback) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

}  // namespace

std::vector<nlohmann::json> heavyRotationEntries(const std::string& body) {
  const std::optional<nlohmann::json> parsed = parseBody(body);
  if (!parsed || !parsed->is_object()) return {};
  const nlohmann::json* data = member(*parsed, "data");
  if (data == nullptr || !data->is_array()) return {};
  if (!std::all_of(data->begin(), data->end(), [](const auto& item) { return item.is_object(); })) {
    return {};
  }

  std::vector<nlohmann::json> entries;
  for (const nlohmann::json& item : *data) {
    const std::string type = textOr(member(item, "type"), "");
    if (type != "albums" && type != "library-albums") continue;
    const nlohmann::json* attributes = member(item, "attributes");
    if (attributes == nullptr || !attributes->is_object()) continue;  // so no name either
    const nlohmann::json* name = member(*attributes, "name");
    if (name == nullptr || !name->is_string()) continue;

    nlohmann::json entry = {{"title", *name},
                            {"artist", textOr(member(*attributes, "artistName"), "")},
                            {"source", "heavy"},
                            {"kind", "album"}};
    // Library albums carry library identifiers, which the catalog cannot play.
    const nlohmann::json* id = member(item, "id");
    if (type == "albums" && id != nullptr && id->is_string()) entry["id"] = *id;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace sonovel
