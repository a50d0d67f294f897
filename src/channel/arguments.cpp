#include "channel/arguments.hpp"

#include <cmath>

#include "platform/service_error.hpp"
#include "support/json_reading.hpp"

namespace sonovel {

std::vector<std::string> strings(const nlohmann::json* value) {
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  for (const auto& element : *value) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::optional<double> num(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  if (value->is_number()) return value->get<double>();
  return std::nullopt;
}

std::int64_t integer(const nlohmann::json* value, std::int64_t fallback, std::string_view name) {
  // Whole numbers are taken as they are, so that large ones keep every digit.
  if (value != nullptr && value->is_number_integer()) {
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      throw ServiceError("\"" + std::string(name) + "\" が 64 ビット整数の範囲を超えています");
    }
    return value->get<std::int64_t>();
  }
  const std::optional<double> real = num(value);
  if (!real) return fallback;
  const double truncated = std::trunc(*real);
  // -2^63 fits; 2^63 does not.
  if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
    throw ServiceError("\"" + std::string(name) + "\" が 64 ビット整数の範囲を超えています");
  }
  return static_cast<std::int64_t>(truncated);
}

namespace {

std::optional<std::string> text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON number in seconds; a text or a boolean counts as missing.
double seconds(const nlohmann::json* value) {
  return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

}  // namespace

std::optional<NowPlayingEntry> nowPlayingEntry(const nlohmann::json* info) {
  if (info == nullptr || !info->is_object()) return std::nullopt;
  std::optional<std::string> title = text(member(*info, "title"));
  if (!title) return std::nullopt;
  const nlohmann::json* playing = member(*info, "playing");
  NowPlayingEntry entry;
  entry.title = std::move(*title);
  entry.artist = text(member(*info, "artist")).value_or("");
  entry.duration = seconds(member(*info, "duration"));
  entry.position = seconds(member(*info, "position"));
  entry.playing = playing != nullptr && playing->is_boolean() && playing->get<bool>();
  entry.artwork = text(member(*info, "artwork"));
  return entry;
}

}  // namespace sonovel
