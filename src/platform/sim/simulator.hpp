#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/music_service.hpp"
#include "runtime/runtime.hpp"

// The simulated Apple Music: the music service of the agent on Linux, and the service every test
// of the engine and the taste readers runs against. The defaults of SimConfig are the documented
// behaviour of the binary (docs/simulator.md has every rule: catalog identifiers, the player
// model, the history); tests turn the knobs instead of writing fakes.
//
// Everything runs on the given runtime: delays are sleeps, the player's position is computed
// from the monotonic clock, and change notifications are posted. On VirtualRuntime every delay
// and every position is exact and the same on every run.

namespace sonovel::sim {

// What the catalog, the history, the library and the web API throw while the user has refused
// access (a status other than authorized and notDetermined), as they throw for such a user.
inline constexpr const char* kAccessRefusedText = "The user has not allowed access to Apple Music.";

// The operations that wait, and can therefore be made to fail.
enum class SimOperation {
  catalog,
  prepareToPlay,
  play,
  skipToNextEntry,
  skipToPreviousEntry,
  requestAuthorization,
  currentSubscription,
  webApi,
  recentlyPlayed,
  library,
};

// Makes an operation throw HelperError(text) after its usual delay. The calls are counted
// from the first call that sees this failure (changing the failure restarts the count): the first
// `succeedFirst` calls succeed, then `times` calls fail (-1: every later call), then calls succeed
// again.
struct SimFailure {
  std::string text;
  int succeedFirst = 0;
  int times = -1;

  bool operator==(const SimFailure&) const = default;
};

// A delay drawn uniformly from [min, max] with the simulator's seeded generator.
struct SimDelay {
  std::chrono::nanoseconds min{};
  std::chrono::nanoseconds max{};
};

// A window of monotonic time [from, until) during which the position does not advance although
// the player is playing; the song's end moves later by the stalled time.
struct SimStall {
  MonoTime from{};
  MonoTime until{};
};

enum class SimSubscription { canPlay, cannotPlay, fails };

// Every knob of the simulator. Tests may change them between steps; a change applies from the
// next call that reads it (the seed only at construction; the stalls and the rate from the next
// player change, as they shape the position from then on).
struct SimConfig {
  // Seed of the jitter of every delay.
  std::uint64_t seed = 1;

  SimDelay catalogDelay{std::chrono::milliseconds(30), std::chrono::milliseconds(60)};
  // prepareToPlay() of an entry that is not prepared yet, and play() of one (play prepares first).
  SimDelay prepareDelay{std::chrono::milliseconds(80), std::chrono::milliseconds(150)};
  // prepareToPlay() when the current entry is already prepared.
  SimDelay preparedAgainDelay{std::chrono::milliseconds(2), std::chrono::milliseconds(5)};
  // How long play() takes to return (after any prepare it needs).
  SimDelay playCallDelay{std::chrono::milliseconds(8), std::chrono::milliseconds(12)};
  // From the play() call (after any prepare) until the position starts to advance; also after a
  // skip while playing.
  SimDelay startLatency{std::chrono::milliseconds(40), std::chrono::milliseconds(90)};
  SimDelay skipDelay{std::chrono::milliseconds(18), std::chrono::milliseconds(22)};
  // requestAuthorization() while the status is notDetermined: the user "answers" after this.
  SimDelay authorizeDelay{std::chrono::milliseconds(45), std::chrono::milliseconds(55)};
  SimDelay subscriptionDelay{std::chrono::milliseconds(20), std::chrono::milliseconds(40)};
  SimDelay webApiDelay{std::chrono::milliseconds(80), std::chrono::milliseconds(160)};
  SimDelay historyDelay{std::chrono::milliseconds(40), std::chrono::milliseconds(80)};

  // Seconds of position per second of time while the position advances.
  double rate = 1.0;
  // How long an entry without a duration (a catalog song whose number is divisible by 1000, a
  // non-song item) plays before the next one starts; nullopt: it never ends.
  std::optional<double> lengthWithoutDuration = 300.0;
  std::vector<SimStall> stalls;
  // Ordinals (1 = the first) of playbackTime() reads, counted over the simulator's life, that
  // answer the previous read's value again.
  std::vector<std::int64_t> repeatedReads;

  std::map<SimOperation, SimFailure> failures;

  // The status before requestAuthorization() answers; may be a value outside the four names,
  // e.g. static_cast<AuthorizationStatus>(7).
  AuthorizationStatus initialStatus = AuthorizationStatus::notDetermined;
  // What requestAuthorization() turns a notDetermined status into.
  AuthorizationStatus authorizeAnswer = AuthorizationStatus::authorized;
  SimSubscription subscription = SimSubscription::canPlay;
  std::string subscriptionFailureText = "The subscription status could not be read.";

  // Songs the catalog holds besides the numbered ones, each answered to a request for exactly its
  // id; one that has the id of a numbered song takes that song's place.
  std::vector<Song> addedSongs;
  // Canonical ids ("42") of numbered songs the catalog no longer holds; a request for any text
  // naming one ("042" too) finds nothing.
  std::set<std::string> removedSongs;

  // Replaces the default heavy-rotation body of the web API.
  std::optional<std::string> heavyRotationBody;
  // Sizes of the simulated history (before the limits of each request).
  int recentlyPlayedCount = 30;
  int librarySongCount = 300;

  // Whether log() keeps the lists of what was asked (the identifiers of every catalog request,
  // every seek position, every data request and limit). They grow with every call, so only tests
  // turn them on; the agent keeps no such history. The counts are kept either way.
  bool keepLog = false;
};

// What the simulator was asked, in order. Read it from the main thread. The lists stay empty
// unless SimConfig::keepLog is on.
struct SimLog {
  std::vector<std::vector<std::string>> catalogRequests;  // ids of each catalog request
  std::int64_t setQueueCalls = 0;
  std::int64_t prepareCalls = 0;
  std::int64_t playCalls = 0;
  std::int64_t skipNextCalls = 0;
  std::int64_t skipPreviousCalls = 0;
  std::int64_t pauseCalls = 0;
  std::int64_t stopCalls = 0;
  std::int64_t seeks = 0;
  std::vector<double> seekPositions;
  std::int64_t playbackTimeReads = 0;
  std::int64_t authorizationRequests = 0;
  std::int64_t subscriptionRequests = 0;
  std::vector<DataRequest> dataRequests;
  std::vector<std::int64_t> recentlyPlayedLimits;
  std::vector<std::int64_t> libraryLimits;
};

// Where and when the position really started to advance after the last play(): ground truth for
// the tests of the start and hand-off measurements.
struct SimStart {
  MonoTime at{};          // the monotonic instant the position left `position`
  double position = 0.0;  // seconds
};

// The stand-in for the music service where the real one does not exist: player, catalog,
// account, web API, history and library. Runs on the given runtime's clock.
// Not thread-safe; call from the main thread only.
class Simulator {
 public:
  explicit Simulator(Runtime& runtime, SimConfig config = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  MusicService& service();
  SimConfig& config();
  const SimLog& log() const;

  // The song the built-in catalog answers for `id`, or nullopt when `id` names none; the songs
  // added and removed by the knobs are not looked at.
  static std::optional<Song> catalogSong(std::string_view id);

  // Test hooks of the player.

  // The true position now, without the forced, late or repeated reads of playbackTime().
  double truePosition() const;
  // Where and when the position started to advance after the last play() that started the
  // player (skips and entry ends are not starts); nullopt until that instant has come. A pause or
  // stop during the start latency cancels the start.
  std::optional<SimStart> lastStart() const;
  // Installs a new queue object holding `entries` standing at `index` (past the end: no current
  // entry), stopped at position 0, prepared. Entries may hold non-song items or no item.
  void setQueueEntries(std::vector<QueueEntry> entries, std::size_t index = 0);
  // Replaces the current entry of the current queue object (nullopt: no current entry) and
  // notifies its observers; the position stays.
  void setCurrentEntry(std::optional<QueueEntry> entry);
  // The next playbackTime() reads answer these values, in order (any double, NaN included).
  void forceReads(std::vector<double> values);
  // The next playbackTime() reads answer the position as it will be this much later, in order
  // (zero: an on-time read).
  void lateReads(std::vector<std::chrono::nanoseconds> lateness);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace sonovel::sim
