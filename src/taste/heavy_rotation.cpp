// Reading the heavy-rotation albums out of the web API's response body.
#include "taste/heavy_rotation.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/json_reading.hpp"

namespace sonovel {
namespace {

// Strict JSON (no comments, no trailing text), or none. A body nested deeper than
// kMaxNestingDepth is unreadable: the entries are later written back to the host.
std::optional<nlohmann::json> parseBody(const std::string& body) {
  if (nestsDeeperThan(body, kMaxNestingDepth)) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string textOr(const nlohmann::json* value, std::string fallback) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : fallback;
}

}  // namespace

std::vector<TasteEntry> heavyRotationEntries(const std::string& body) {
  const std::optional<nlohmann::json> parsed = parseBody(body);
  if (!parsed || !parsed->is_object()) return {};
  const nlohmann::json* data = member(*parsed, "data");
  if (data == nullptr || !data->is_array()) return {};
  if (!std::all_of(data->begin(), data->end(), [](const auto& item) { return item.is_object(); })) {
    return {};
  }

  std::vector<TasteEntry> entries;
  for (const nlohmann::json& item : *data) {
    const std::string type = textOr(member(item, "type"), "");
    if (type != "albums" && type != "library-albums") continue;
    const nlohmann::json* attributes = member(item, "attributes");
    if (attributes == nullptr || !attributes->is_object()) continue;  // so no name either
    const nlohmann::json* name = member(*attributes, "name");
    if (name == nullptr || !name->is_string()) continue;

    TasteEntry entry{name->get<std::string>(),
                     textOr(member(*attributes, "artistName"), ""),
                     TasteSource::heavy,
                     TasteKind::album,
                     std::nullopt,
                     std::nullopt};
    // Library albums carry library identifiers, which the catalog cannot play.
    const nlohmann::json* id = member(item, "id");
    if (type == "albums" && id != nullptr && id->is_string()) entry.id = id->get<std::string>();
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace sonovel
