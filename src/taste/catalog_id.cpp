// Finding the catalog identifier of a history or library song.
#include "taste/catalog_id.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace sonovel {
namespace {

// Catalog identifiers are ASCII digits. Other Unicode numerals (Arabic-Indic or fullwidth digits,
// fractions) are not taken as one: the catalog matches identifiers as exact text, so such an id
// could never be played, while the play parameters may still hold the real one.
bool allDigits(const std::string& id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number in plain decimal notation: integers exactly; reals in the shortest positional form that
// reads back to the same value, so 1400000000.0 gives "1400000000" and never an exponent.
std::string decimal(const nlohmann::json& number) {
  if (number.is_number_unsigned()) return std::to_string(number.get<std::uint64_t>());
  if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
  char buffer[400];  // the longest fixed form of a double is about 330 characters
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, number.get<double>(), std::chars_format::fixed);
  if (written.ec != std::errc{}) return number.dump();
  return std::string(buffer, written.ptr);
}

// The identifier held under `key`: a non-empty text, or a number (booleans are not numbers here).
std::optional<std::string> identifierAt(const nlohmann::json& parameters, const char* key) {
  const auto found = parameters.find(key);
  if (found == parameters.end()) return std::nullopt;
  if (found->is_string() && !found->get_ref<const std::string&>().empty()) {
    return found->get<std::string>();
  }
  if (found->is_number()) return decimal(*found);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> catalogId(const Song& song) {
  if (allDigits(song.id)) return song.id;
  if (!song.playParameters) return std::nullopt;
  // The service's own encoding of a small record; a text that is not an object is no record.
  const auto parameters = nlohmann::json::parse(*song.playParameters, nullptr, false);
  if (!parameters.is_object()) return std::nullopt;
  for (const char* key : {"catalogId", "purchasedId"}) {
    if (auto id = identifierAt(parameters, key)) return id;
  }
  return std::nullopt;
}

}  // namespace sonovel
