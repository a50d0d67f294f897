#pragma once

#include <charconv>
#include <span>
#include <string>
#include <string_view>

namespace sonovel {

// What a command's argument is read as (docs/protocol.md, "Arguments"): a list of texts, an
// integer, a real, or the Now Playing record.
enum class ArgumentKind { ids, integer, real, info };

// What an argument is when the request leaves it out or gives it wrongly typed.
enum class Fallback {
  empty,    // the empty list (a list of texts)
  number,   // ArgumentSpec::number
  now,      // the wall clock when the agent takes the request, in milliseconds
  absent,   // nothing: the command behaves as the request had left it out
  cleared,  // `{}`: the record that clears the Now Playing entry
};

// One argument of a command, as its row of the command table declares it: the one place its
// default is written. The protocol document, the schema and the clients are checked against it.
struct ArgumentSpec {
  std::string_view name;
  ArgumentKind kind;
  Fallback fallback;
  double number = 0;  // the default of Fallback::number
};

constexpr ArgumentSpec idsArgument(std::string_view name) {
  return {name, ArgumentKind::ids, Fallback::empty};
}
constexpr ArgumentSpec integerArgument(std::string_view name, double byDefault) {
  return {name, ArgumentKind::integer, Fallback::number, byDefault};
}
constexpr ArgumentSpec realArgument(std::string_view name, double byDefault) {
  return {name, ArgumentKind::real, Fallback::number, byDefault};
}
// A wall-clock instant in milliseconds, by default the moment the agent takes the request.
constexpr ArgumentSpec instantArgument(std::string_view name) {
  return {name, ArgumentKind::real, Fallback::now};
}
// A real that may be left out, which means something of its own.
constexpr ArgumentSpec optionalRealArgument(std::string_view name) {
  return {name, ArgumentKind::real, Fallback::absent};
}
constexpr ArgumentSpec infoArgument(std::string_view name) {
  return {name, ArgumentKind::info, Fallback::cleared};
}

// The default as the protocol document's command table writes it, in parentheses after the name
// ("startIndex (0)"); a list of texts shows none.
inline std::string describe(const ArgumentSpec& spec) {
  std::string text(spec.name);
  switch (spec.fallback) {
    case Fallback::empty:
      return text;
    case Fallback::number: {
      char digits[32];
      const auto written = std::to_chars(digits, digits + sizeof digits, spec.number);
      return text + " (" + std::string(digits, written.ptr) + ")";
    }
    case Fallback::now:
      return text + " (now)";
    case Fallback::absent:
      return text + " (absent)";
    case Fallback::cleared:
      return text + " (`{}` unless an object)";
  }
  return text;
}

// A command's arguments as the table's "Arguments (default)" cell: "; "-separated, "—" for none.
inline std::string describe(std::span<const ArgumentSpec> specs) {
  if (specs.empty()) return "—";
  std::string text;
  for (const ArgumentSpec& spec : specs) {
    if (!text.empty()) text += "; ";
    text += describe(spec);
  }
  return text;
}

}  // namespace sonovel
