#include "platform/sim/sim_scenario.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sim/sim_catalog.hpp"
#include "support/json_reading.hpp"
#include "support/seconds.hpp"

namespace sonovel::sim {
namespace {

using nlohmann::json;

// The longest delay a scenario may set: a day is "never" for any test, and far from the limits of
// the clock's arithmetic.
constexpr double kMaxDelayMs = 86'400'000.0;
// The longest song or entry: 1,000,000 s (11.6 days).
constexpr double kMaxLengthSeconds = 1'000'000.0;
// The slowest and fastest pace of the position, seconds of song per second.
constexpr double kMinRate = 0.01;
constexpr double kMaxRate = 100.0;

const std::pair<std::string_view, AuthorizationStatus> kStatuses[] = {
    {"notDetermined", AuthorizationStatus::notDetermined},
    {"denied", AuthorizationStatus::denied},
    {"restricted", AuthorizationStatus::restricted},
    {"authorized", AuthorizationStatus::authorized},
};

const std::pair<std::string_view, SimSubscription> kSubscriptions[] = {
    {"canPlay", SimSubscription::canPlay},
    {"cannotPlay", SimSubscription::cannotPlay},
    {"fails", SimSubscription::fails},
};

const std::pair<std::string_view, SimOperation> kOperations[] = {
    {"catalog", SimOperation::catalog},
    {"prepareToPlay", SimOperation::prepareToPlay},
    {"play", SimOperation::play},
    {"skipToNextEntry", SimOperation::skipToNextEntry},
    {"skipToPreviousEntry", SimOperation::skipToPreviousEntry},
    {"requestAuthorization", SimOperation::requestAuthorization},
    {"currentSubscription", SimOperation::currentSubscription},
    {"webApi", SimOperation::webApi},
    {"recentlyPlayed", SimOperation::recentlyPlayed},
    {"library", SimOperation::library},
};

const std::pair<std::string_view, SimDelay SimConfig::*> kDelays[] = {
    {"catalog", &SimConfig::catalogDelay},
    {"prepare", &SimConfig::prepareDelay},
    {"preparedAgain", &SimConfig::preparedAgainDelay},
    {"playCall", &SimConfig::playCallDelay},
    {"startLatency", &SimConfig::startLatency},
    {"skip", &SimConfig::skipDelay},
    {"authorize", &SimConfig::authorizeDelay},
    {"subscription", &SimConfig::subscriptionDelay},
    {"webApi", &SimConfig::webApiDelay},
    {"history", &SimConfig::historyDelay},
};

std::string quoted(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += '"' + std::string(name) + '"';
  }
  return text;
}

template <class T, std::size_t N>
std::vector<std::string_view> namesOf(const std::pair<std::string_view, T> (&table)[N]) {
  std::vector<std::string_view> names;
  for (const auto& row : table) names.push_back(row.first);
  return names;
}

template <class T, std::size_t N>
const T* find(const std::pair<std::string_view, T> (&table)[N], std::string_view name) {
  for (const auto& row : table) {
    if (row.first == name) return &row.second;
  }
  return nullptr;
}

// A value as the message shows it: its JSON text, cut short.
std::string shown(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

// Reads one scenario, each value at its key's path ("delays.startLatency"), and throws a
// ScenarioError naming the file, the key and what was expected at the first thing it cannot use.
class ScenarioReader {
 public:
  explicit ScenarioReader(std::string_view fileName) : file_(fileName) {}

  [[noreturn]] void fail(const std::string& key, const std::string& expected,
                         const json& got) const {
    throw ScenarioError(file_ + ": \"" + key + "\": expected " + expected + "; got " +
                        shown(got));
  }

  static std::string at(const std::string& parent, std::string_view key) {
    return parent.empty() ? std::string(key) : parent + "." + std::string(key);
  }

  // `value` must be an object holding only keys among `keys`.
  void onlyKeys(const json& value, const std::string& key,
                const std::vector<std::string_view>& keys) const {
    if (!value.is_object()) fail(key, "an object with keys among " + quoted(keys), value);
    for (const auto& item : value.items()) {
      if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) {
        throw ScenarioError(file_ + ": \"" + at(key, item.key()) +
                            "\": unknown key; expected one of " + quoted(keys));
      }
    }
  }

  template <class T, std::size_t N>
  T named(const json& value, const std::string& key,
          const std::pair<std::string_view, T> (&table)[N]) const {
    if (value.is_string()) {
      if (const T* meaning = find(table, value.get_ref<const std::string&>())) return *meaning;
    }
    fail(key, "one of " + quoted(namesOf(table)), value);
  }

  std::string text(const json& value, const std::string& key) const {
    if (!value.is_string()) fail(key, "a text", value);
    return value.get<std::string>();
  }

  // A JSON integer in [min, max].
  template <class T>
  T integer(const json& value, const std::string& key, T min, T max) const {
    const std::string expected =
        "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(max)) fail(key, expected, value);
      if (min > 0 && number < static_cast<std::uint64_t>(min)) fail(key, expected, value);
      return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (number >= static_cast<std::int64_t>(min) && number <= static_cast<std::int64_t>(max)) {
          return static_cast<T>(number);
        }
      }
    }
    fail(key, expected, value);
  }

  // A JSON number above `above` (or from `above`, when `fromAbove`) and at most `atMost`.
  double bounded(const json& value, const std::string& key, const std::string& expected,
                 double above, double atMost, bool fromAbove = false) const {
    const double number = value.is_number() ? value.get<double>() : NAN;
    if (!((fromAbove ? number >= above : number > above) && number <= atMost)) {
      fail(key, expected, value);
    }
    return number;
  }

  // A length in seconds: above 0 and at most kMaxLengthSeconds.
  double seconds(const json& value, const std::string& key, const std::string& orElse) const {
    return bounded(value, key,
                   "a number of seconds above 0 and at most " +
                       std::to_string(static_cast<long long>(kMaxLengthSeconds)) + orElse,
                   0, kMaxLengthSeconds);
  }

  SimDelay delay(const json& value, const std::string& key) const {
    const std::string expected =
        "[min, max] in milliseconds with 0 <= min <= max <= " +
        std::to_string(static_cast<long long>(kMaxDelayMs));
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() ||
        !value[1].is_number()) {
      fail(key, expected, value);
    }
    const double min = value[0].get<double>();
    const double max = value[1].get<double>();
    if (!(min >= 0 && min <= max && max <= kMaxDelayMs)) fail(key, expected, value);
    const auto nanoseconds = [](double ms) {
      // Milliseconds, a thousandth of the seconds secondsToCount takes: a million per one.
      return std::chrono::nanoseconds(secondsToCount(ms, 1e6));
    };
    return {nanoseconds(min), nanoseconds(max)};
  }

  SimConfig read(const json& root) const {
    SimConfig config;
    if (!root.is_object()) {
      throw ScenarioError(file_ + ": expected a JSON object at the top; got " + shown(root));
    }
    onlyKeys(root, "",
             {"seed", "rate", "lengthWithoutDuration", "account", "subscription", "delays",
              "failures", "catalog"});
    if (const json* seed = member(root, "seed")) {
      config.seed = integer<std::uint64_t>(*seed, "seed", 0,
                                           std::numeric_limits<std::uint64_t>::max());
    }
    if (const json* rate = member(root, "rate")) {
      config.rate =
          bounded(*rate, "rate", "a number of seconds of song per second from 0.01 to 100",
                  kMinRate, kMaxRate, true);
    }
    if (const json* length = member(root, "lengthWithoutDuration")) {
      config.lengthWithoutDuration =
          length->is_null()
              ? std::nullopt
              : std::optional<double>(seconds(*length, "lengthWithoutDuration", " (or null)"));
    }
    if (const json* account = member(root, "account")) readAccount(*account, config);
    if (const json* subscription = member(root, "subscription")) {
      readSubscription(*subscription, config);
    }
    if (const json* delays = member(root, "delays")) {
      onlyKeys(*delays, "delays", namesOf(kDelays));
      for (const auto& [name, value] : delays->items()) {
        config.*(*find(kDelays, name)) = delay(value, at("delays", name));
      }
    }
    if (const json* failures = member(root, "failures")) readFailures(*failures, config);
    if (const json* catalog = member(root, "catalog")) readCatalog(*catalog, config);
    return config;
  }

 private:
  void readAccount(const json& account, SimConfig& config) const {
    onlyKeys(account, "account", {"initialStatus", "authorizeAnswer"});
    if (const json* status = member(account, "initialStatus")) {
      config.initialStatus = named(*status, "account.initialStatus", kStatuses);
    }
    if (const json* answer = member(account, "authorizeAnswer")) {
      config.authorizeAnswer = named(*answer, "account.authorizeAnswer", kStatuses);
    }
  }

  void readSubscription(const json& subscription, SimConfig& config) const {
    onlyKeys(subscription, "subscription", {"answer", "failureText"});
    if (const json* answer = member(subscription, "answer")) {
      config.subscription = named(*answer, "subscription.answer", kSubscriptions);
    }
    if (const json* failureText = member(subscription, "failureText")) {
      config.subscriptionFailureText = text(*failureText, "subscription.failureText");
    }
  }

  void readFailures(const json& failures, SimConfig& config) const {
    onlyKeys(failures, "failures", namesOf(kOperations));
    for (const auto& [name, value] : failures.items()) {
      const std::string key = at("failures", name);
      onlyKeys(value, key, {"text", "succeedFirst", "times"});
      const json* failureText = member(value, "text");
      if (!failureText) fail(at(key, "text"), "the error text (the key is required)", value);
      SimFailure failure;
      failure.text = text(*failureText, at(key, "text"));
      if (const json* first = member(value, "succeedFirst")) {
        failure.succeedFirst = integer<int>(*first, at(key, "succeedFirst"), 0,
                                            std::numeric_limits<int>::max());
      }
      if (const json* times = member(value, "times")) {
        failure.times = integer<int>(*times, at(key, "times"), -1, std::numeric_limits<int>::max());
      }
      config.failures[*find(kOperations, name)] = std::move(failure);
    }
  }

  void readCatalog(const json& catalog, SimConfig& config) const {
    onlyKeys(catalog, "catalog", {"add", "remove"});
    if (const json* remove = member(catalog, "remove")) {
      if (!remove->is_array()) fail("catalog.remove", "a list of song identifiers", *remove);
      for (std::size_t i = 0; i < remove->size(); ++i) {
        const std::string key = "catalog.remove[" + std::to_string(i) + "]";
        const auto song = remove->at(i).is_string()
                              ? sim::catalogSong(remove->at(i).get_ref<const std::string&>())
                              : std::nullopt;
        if (!song) fail(key, "the identifier of a numbered song (1 to 18 digits)", remove->at(i));
        config.removedSongs.insert(song->id);
      }
    }
    if (const json* add = member(catalog, "add")) {
      if (!add->is_array()) fail("catalog.add", "a list of songs", *add);
      // The ids added so far, so that each check costs the same however many songs come before.
      std::unordered_set<std::string> added;
      added.reserve(add->size());
      for (std::size_t i = 0; i < add->size(); ++i) {
        const std::string key = "catalog.add[" + std::to_string(i) + "]";
        const json& entry = add->at(i);
        onlyKeys(entry, key, {"id", "title", "artist", "duration"});
        for (std::string_view required : {"id", "title", "artist"}) {
          if (!member(entry, required)) {
            fail(at(key, required), "a text (the key is required)", entry);
          }
        }
        Song song;
        song.id = text(entry["id"], at(key, "id"));
        if (song.id.empty()) fail(at(key, "id"), "a non-empty text", entry["id"]);
        song.title = text(entry["title"], at(key, "title"));
        song.artistName = text(entry["artist"], at(key, "artist"));
        if (const json* duration = member(entry, "duration"); duration && !duration->is_null()) {
          song.duration = seconds(*duration, at(key, "duration"), " (or null)");
        }
        song.playParameters = json{{"id", song.id}, {"kind", "song"}}.dump();
        if (!added.insert(song.id).second) {
          fail(at(key, "id"), "an id not added before", entry["id"]);
        }
        if (config.removedSongs.contains(song.id)) {
          fail(at(key, "id"), "an id that \"catalog.remove\" does not remove", entry["id"]);
        }
        config.addedSongs.push_back(std::move(song));
      }
    }
  }

  std::string file_;
};

std::string programName(int argc, const char* const* argv) {
  if (argc < 1 || !argv[0]) return "sonovel-agent";
  const std::string_view path = argv[0];
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The value of --scenario: none when the option is absent, an empty text when it has no path.
std::optional<std::string> scenarioOption(int argc, const char* const* argv) {
  constexpr std::string_view kOption = "--scenario";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == kOption) return i + 1 < argc ? std::string(argv[i + 1]) : std::string();
    if (argument.starts_with(kOption) && argument.size() > kOption.size() &&
        argument[kOption.size()] == '=') {
      return std::string(argument.substr(kOption.size() + 1));
    }
  }
  return std::nullopt;
}

}  // namespace

SimConfig parseScenario(std::string_view text, std::string_view fileName) {
  const std::string file(fileName);
  if (nestsDeeperThan(text)) {
    throw ScenarioError(file + ": not a scenario: JSON nested deeper than " +
                        std::to_string(kMaxNestingDepth) + " levels");
  }
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    throw ScenarioError(file + ": not JSON: " + e.what());
  }
  return ScenarioReader(fileName).read(root);
}

SimConfig loadScenario(const std::string& path) {
  // Non-blocking, so that opening a FIFO that has no writer does not wait for one; it is refused
  // below like any other file that is not a regular one (a device, a directory, a socket).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw ScenarioError(path + ": cannot be read: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw ScenarioError(path + ": cannot be read: " + std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) throw ScenarioError(path + ": not a regular file");
  const std::string tooLarge =
      path + ": larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB";
  if (status.st_size > static_cast<off_t>(kMaxScenarioBytes)) throw ScenarioError(tooLarge);
  // Read to its end, not to the size it had: one byte more than the limit is enough to refuse it.
  std::string text;
  text.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > kMaxScenarioBytes) throw ScenarioError(tooLarge);
      text.resize(std::min(text.size() * 2, kMaxScenarioBytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ScenarioError(path + ": cannot be read: " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return parseScenario(text, path);
}

bool applyScenarioArgument(int argc, const char* const* argv, SimConfig& config) {
  const std::optional<std::string> path = scenarioOption(argc, argv);
  if (!path) return true;
  const std::string program = programName(argc, argv);
  if (path->empty()) {
    std::fprintf(stderr, "%s: --scenario needs the path of a scenario file (JSON)\n",
                 program.c_str());
    return false;
  }
  try {
    config = loadScenario(*path);
    return true;
  } catch (const ScenarioError& e) {
    std::fprintf(stderr, "%s: scenario %s\n", program.c_str(), e.what());
    return false;
  }
}

bool refuseScenarioArgument(int argc, const char* const* argv) {
  if (!scenarioOption(argc, argv)) return true;
  std::fprintf(stderr,
               "%s: --scenario is not supported: this agent's player is not simulated; "
               "scenarios drive sonovel-agent-sim\n",
               programName(argc, argv).c_str());
  return false;
}

}  // namespace sonovel::sim
