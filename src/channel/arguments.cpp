#include "channel/arguments.hpp"

#include <cmath>
#include <stdexcept>

#include "platform/helper_error.hpp"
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
      throw HelperError("\"" + std::string(name) + "\" が 64 ビット整数の範囲を超えています");
    }
    return value->get<std::int64_t>();
  }
  const std::optional<double> real = num(value);
  if (!real) return fallback;
  const double truncated = std::trunc(*real);
  // -2^63 fits; 2^63 does not.
  if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
    throw HelperError("\"" + std::string(name) + "\" が 64 ビット整数の範囲を超えています");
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

const ArgumentSpec& RequestArguments::spec(std::string_view name, ArgumentKind kind) const {
  for (const ArgumentSpec& spec : specs_) {
    if (spec.name == name && spec.kind == kind) return spec;
  }
  throw std::logic_error("the command's row declares no such argument: " + std::string(name));
}

const nlohmann::json* RequestArguments::value(std::string_view name) const {
  return member(request_, name);
}

std::vector<std::string> RequestArguments::ids(std::string_view name) const {
  spec(name, ArgumentKind::ids);
  return strings(value(name));
}

std::int64_t RequestArguments::integer(std::string_view name) const {
  const ArgumentSpec& s = spec(name, ArgumentKind::integer);
  return sonovel::integer(value(name), static_cast<std::int64_t>(s.number), name);
}

double RequestArguments::real(std::string_view name) const {
  const ArgumentSpec& s = spec(name, ArgumentKind::real);
  if (std::optional<double> given = num(value(name))) return *given;
  switch (s.fallback) {
    case Fallback::number:
      return s.number;
    case Fallback::now:
      return clock_.nowMs();
    default:
      throw std::logic_error("a real without a value by default: " + std::string(name));
  }
}

std::optional<double> RequestArguments::optionalReal(std::string_view name) const {
  if (spec(name, ArgumentKind::real).fallback != Fallback::absent) {
    throw std::logic_error("a real with a value by default: " + std::string(name));
  }
  return num(value(name));
}

std::optional<NowPlayingEntry> RequestArguments::info(std::string_view name) const {
  spec(name, ArgumentKind::info);
  return nowPlayingEntry(value(name));
}

}  // namespace sonovel
