// The C bridge's contract as the adapters of platform/apple rely on it, checked over the
// simulator-backed bridge: one callback per call, always later and never re-entered, borrowed
// values copied, values passed through unchanged, observations that end cleanly. The engine's
// playback tests run through the same bridge as backends of theirs (tests/music/backends.cpp).
// Built again with SONOVEL_SWIFT_BRIDGE, the bridge is the Swift shim over the MusicKit stand-in,
// with the same simulator behind it, run in the same virtual time.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "channel/wire.hpp"
#include "music/music.hpp"
#include "platform/apple/apple_music_service.hpp"
#include "platform/apple/bridge_call.hpp"
#include "platform/apple/sim_musickit.hpp"
#include "platform/apple/sonovel_musickit.h"
#include "runtime/owned_task.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/sim_fixture.hpp"
#include "taste/taste.hpp"
#ifdef SONOVEL_SWIFT_BRIDGE
#include "swift_virtual_time.hpp"
#endif

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

#ifdef SONOVEL_SWIFT_BRIDGE
// The probe counts what calls the simulator-backed bridge: here the MusicKit stand-in behind the
// shim, not the adapters.
constexpr bool kProbeSeesTheAdapters = false;
// MusicKit's enumerations have no case for a status a later release adds: no stand-in can make
// one, so the shim's answer for such a status (a number outside the named ones) is not run here.
constexpr bool kStatusesOutsideTheNamedOnes = false;
#else
constexpr bool kProbeSeesTheAdapters = true;
constexpr bool kStatusesOutsideTheNamedOnes = true;
#endif

SimConfig authorized(SimConfig config = fixedDelays()) {
  config.initialStatus = AuthorizationStatus::authorized;
  return config;
}

// The adapters over the simulator-backed bridge, on virtual time.
struct BridgeRig {
  explicit BridgeRig(SimConfig config = authorized())
      : sim(rt, std::move(config)), kit(rt, sim), apple(rt) {}

  template <class T>
  T run(asio::awaitable<T> task) {
    return rt.run(std::move(task));
  }
  // The text of the HelperError `task` ends with.
  template <class T>
  std::string errorOf(asio::awaitable<T> task) {
    try {
      run(std::move(task));
    } catch (const HelperError& error) {
      return error.message();
    }
    return "(no error)";
  }

  MusicService& service() { return apple.service(); }
  Player& player() { return apple.service().player; }
  std::vector<Song> catalog(std::vector<std::string> ids) {
    return run(service().catalog.songs(std::move(ids)));
  }

  VirtualRuntime rt;
#ifdef SONOVEL_SWIFT_BRIDGE
  SwiftOnVirtualTime swift{rt};
#endif
  Simulator sim;
  SimMusicKit kit;
  apple::AppleMusicService apple;
};

// A description long enough to live on the heap, with a NUL and non-ASCII text inside.
const std::string kLongError = std::string("The request failed") + '\0' +
                               " after the network went away — ネットワークがありません " +
                               std::string(200, 'x');

// The error text of one waiting operation of `rig` that goes through the bridge.
// Makes one waiting operation of `rig` that goes through the bridge, whatever it answers. The
// arguments are named before their waits: gcc 12 cannot compile a braced list inside a co_await
// of a coroutine ("array used as initializer").
asio::awaitable<void> callOnce(BridgeRig* rig, SimOperation operation) {
  MusicService& service = rig->service();
  std::vector<std::string> ids{"101"};
  DataRequest request{"/v1/x", ""};
  switch (operation) {
    case SimOperation::catalog:
      co_await service.catalog.songs(std::move(ids));
      break;
    case SimOperation::prepareToPlay:
      co_await service.player.prepareToPlay();
      break;
    case SimOperation::skipToNextEntry:
      co_await service.player.skipToNextEntry();
      break;
    case SimOperation::requestAuthorization:
      co_await service.account.requestAuthorization();
      break;
    case SimOperation::currentSubscription:
      co_await service.account.currentSubscription();
      break;
    case SimOperation::webApi:
      co_await service.webApi.data(std::move(request));
      break;
    case SimOperation::recentlyPlayed:
      co_await service.history.recentlyPlayedSongs(3);
      break;
    case SimOperation::library:
      co_await service.history.librarySongsByPlayCount(3);
      break;
    default:
      throw std::logic_error("not a case of this test");
  }
}

// How a wait for one bridge call ended.
struct WaitEnd {
  bool answered = false;  // resumed with the bridge's answer, a value or a failure
  bool aborted = false;   // resumed with operation_aborted
};

asio::awaitable<void> awaitOnce(BridgeRig* rig, SimOperation operation, WaitEnd* end) {
  try {
    co_await callOnce(rig, operation);
    end->answered = true;
  } catch (const HelperError&) {
    end->answered = true;
  } catch (const std::system_error& error) {
    end->aborted = error.code() == asio::error::operation_aborted;
  }
}

asio::awaitable<std::string> failureOfAThrowingStart(Runtime* runtime) {
  std::function<void(apple::Completion<int>*)> start = [](apple::Completion<int>*) {
    throw std::runtime_error("no room for the call");
  };
  try {
    co_await apple::awaitBridge<int>(*runtime, std::move(start));
  } catch (const std::runtime_error& error) {
    co_return error.what();
  }
  co_return "(no failure)";
}

std::optional<std::string> currentId(PlayerQueue& queue) {
  auto entry = queue.currentEntry();
  if (!entry || !entry->item || !std::holds_alternative<Song>(*entry->item)) return std::nullopt;
  return std::get<Song>(*entry->item).id;
}

}  // namespace

TEST(AppleBridge, EveryOperationGetsOneLaterCallbackAndNoCallComesFromInsideOne) {
  BridgeRig rig;
  MusicService& service = rig.service();
  const std::vector<Song> songs = rig.catalog({"101", "102", "103"});
  ASSERT_EQ(songs.size(), 3u);
  rig.player().setQueue(songs, songs[0]);
  rig.run(rig.player().prepareToPlay());
  rig.run(rig.player().play());
  rig.run(rig.player().skipToNextEntry());
  rig.run(rig.player().skipToPreviousEntry());
  rig.player().pause();
  rig.run(service.account.requestAuthorization());
  rig.run(service.account.currentSubscription());
  rig.run(service.webApi.data({"/v1/me/history/heavy-rotation", "limit=10", 60s}));
  rig.run(service.history.recentlyPlayedSongs(5));
  rig.run(service.history.librarySongsByPlayCount(5));
  rig.sim.config().failures[SimOperation::play] = {"no"};
  EXPECT_EQ(rig.errorOf(rig.player().play()), "no");

  const BridgeProbe& probe = rig.kit.probe();
  EXPECT_EQ(probe.callsStarted, 11);
  EXPECT_EQ(probe.callbacksMade, probe.callsStarted);
  EXPECT_EQ(probe.repeatedCallbacks, 0);
  EXPECT_EQ(probe.callbacksInsideACall, 0);
  EXPECT_EQ(probe.callsInsideACallback, 0);
}

TEST(AppleBridge, AWaitingCoroutineResumesOnlyAfterTheCallbackHasReturned) {
  // The callback hands the result over through the runtime's queue: if it resumed the coroutine
  // in place, the coroutine's next bridge call would come from inside the callback.
  BridgeRig rig;
  auto lookThenRead = [](BridgeRig* rig) -> asio::awaitable<int> {
    std::vector<std::string> ids = {"101"};
    const std::vector<Song> songs = co_await rig->service().catalog.songs(std::move(ids));
    rig->player().setQueue(songs, songs.at(0));
    co_await rig->player().prepareToPlay();
    co_return static_cast<int>(rig->player().playbackStatus());
  };
  rig.run(lookThenRead(&rig));
  EXPECT_EQ(rig.kit.probe().callsInsideACallback, 0);
}

TEST(AppleBridge, BorrowedValuesAreCopiedBeforeTheBridgeFreesThem) {
  // The bridge scribbles over and frees every value once its callback returns; the answers must
  // still be whole (and AddressSanitizer sees no read of freed memory).
  BridgeRig rig;
  const std::vector<std::string> ids = {"101", "1000", "123456789012"};
  const std::vector<Song> songs = rig.catalog(ids);
  ASSERT_EQ(songs.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(songs[i], *Simulator::catalogSong(ids[i])) << ids[i];
  }

  const std::string body = "{\"data\":[]}" + std::string(1, '\0') + std::string(300, 'b');
  rig.sim.config().heavyRotationBody = body;
  EXPECT_EQ(rig.run(rig.service().webApi.data({"/v1/me/history/heavy-rotation", "limit=10"})),
            body);

  const std::vector<SimOperation> failing = {
      SimOperation::catalog, SimOperation::prepareToPlay,  SimOperation::skipToNextEntry,
      SimOperation::webApi,  SimOperation::recentlyPlayed, SimOperation::library,
  };
  for (SimOperation operation : failing) {
    BridgeRig failingRig;
    const std::vector<Song> songs = failingRig.catalog({"101"});
    failingRig.player().setQueue(songs, songs[0]);
    failingRig.sim.config().failures[operation] = {kLongError};
    EXPECT_EQ(failingRig.errorOf(callOnce(&failingRig, operation)), kLongError)
        << static_cast<int>(operation);
  }

  SimConfig config = authorized();
  config.subscription = SimSubscription::fails;
  config.subscriptionFailureText = kLongError;
  BridgeRig subscriptionRig(config);
  EXPECT_EQ(subscriptionRig.errorOf(subscriptionRig.service().account.currentSubscription()),
            kLongError);
}

TEST(AppleBridge, UnknownStatusesAndNaNPositionsPassThroughUnchanged) {
  struct Case {
    const char* name;
    int initialStatus;
    int authorizeAnswer;
    std::optional<std::int32_t> playbackStatus;
    const char* statusName;
    bool playing;
  };
  const std::vector<Case> cases = {
      {"known values", 0, 3, std::nullopt, "notDetermined", false},
      {"an authorization status added later", 7, 9, std::nullopt, "denied", false},
      {"a playback status added later", 3, 3, 42, "authorized", false},
      {"a negative playback status", 3, 3, -1, "authorized", false},
      {"seeking counts as playing", 3, 3, SONOVEL_MK_PLAYBACK_SEEKING_FORWARD, "authorized", true},
  };
  for (const Case& c : cases) {
    const bool named = c.initialStatus <= 3 && c.authorizeAnswer <= 3 &&
                       (!c.playbackStatus || (*c.playbackStatus >= 0 && *c.playbackStatus <= 5));
    if (!named && !kStatusesOutsideTheNamedOnes) continue;
    SimConfig config = fixedDelays();
    config.initialStatus = static_cast<AuthorizationStatus>(c.initialStatus);
    config.authorizeAnswer = static_cast<AuthorizationStatus>(c.authorizeAnswer);
    BridgeRig rig(config);
    rig.kit.playbackStatusOverride = c.playbackStatus;
    const EngineListener silent;
    Music music(rig.rt, rig.service(), silent);
    EXPECT_EQ(static_cast<int>(rig.service().account.currentStatus()), c.initialStatus) << c.name;
    EXPECT_STREQ(authorizationName(music.status()), c.statusName) << c.name;
    if (c.initialStatus == 0) {
      EXPECT_EQ(static_cast<int>(rig.run(rig.service().account.requestAuthorization())),
                c.authorizeAnswer)
          << c.name;
    }
    if (c.playbackStatus) {
      EXPECT_EQ(static_cast<int>(rig.player().playbackStatus()), *c.playbackStatus) << c.name;
    }
    EXPECT_EQ(MusicTestSeam::isPlaying(music), c.playing) << c.name;
  }

  BridgeRig rig;
  rig.sim.forceReads(
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -0.0});
  EXPECT_TRUE(std::isnan(rig.player().playbackTime()));
  EXPECT_EQ(rig.player().playbackTime(), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::signbit(rig.player().playbackTime()));
}

TEST(AppleBridge, ObservationsEndCleanlyHoweverOftenTheyAreEnded) {
  BridgeRig rig;
  const std::vector<Song> songs = rig.catalog({"101", "102"});
  int changes = 0;
  Subscription state = rig.player().observeState([&] { ++changes; });
  if (kProbeSeesTheAdapters) {
    EXPECT_EQ(rig.kit.probe().liveObservations, 1);
  }

  rig.player().setQueue(songs, songs[0]);
  rig.run(rig.player().play());
  EXPECT_GT(changes, 0);

  // A change reported by the bridge but not yet run is dropped with the subscription.
  const int before = changes;
  rig.player().pause();
  state.reset();
  state.reset();
  rig.rt.runFor(1s);
  EXPECT_EQ(changes, before);
  if (kProbeSeesTheAdapters) {
    EXPECT_EQ(rig.kit.probe().liveObservations, 0);
  }

  // Unobserving a token the bridge no longer knows, or the token 0, does nothing.
  const int unobserved = rig.kit.probe().unobserveCalls;
  sonovel_mk_unobserve(1);
  sonovel_mk_unobserve(0);
  rig.rt.runFor(1s);
  EXPECT_EQ(changes, before);
  if (kProbeSeesTheAdapters) {
    EXPECT_EQ(rig.kit.probe().unobserveCalls, unobserved + 2);
    EXPECT_EQ(rig.kit.probe().liveObservations, 0);
  }
}

TEST(AppleBridge, AReplacedQueueKeepsItsLastEntryAndGoesQuiet) {
  // Whether the platform installs a new queue object or keeps one across replacements, the queue
  // objects the engine sees behave alike.
  for (const bool oneQueueObject : {false, true}) {
    BridgeRig rig;
    rig.kit.oneQueueObject = oneQueueObject;
    const std::vector<Song> first = rig.catalog({"101", "102"});
    const std::vector<Song> second = rig.catalog({"201", "202"});
    std::shared_ptr<PlayerQueue> empty = rig.player().queue();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(currentId(*empty), std::nullopt);

    rig.player().setQueue(first, first[1]);
    std::shared_ptr<PlayerQueue> old = rig.player().queue();
    EXPECT_EQ(currentId(*old), "102");
    int oldChanges = 0;
    Subscription watchOld = old->observe([&] { ++oldChanges; });

    rig.player().setQueue(second, second[0]);
    std::shared_ptr<PlayerQueue> now = rig.player().queue();
    EXPECT_NE(now, old);
    int newChanges = 0;
    Subscription watchNew = now->observe([&] { ++newChanges; });
    rig.run(rig.player().skipToNextEntry());
    rig.rt.runFor(1s);

    EXPECT_EQ(currentId(*now), "202") << oneQueueObject;
    EXPECT_EQ(currentId(*old), "102") << oneQueueObject;
    EXPECT_GT(newChanges, 0) << oneQueueObject;
    EXPECT_EQ(oldChanges, 0) << oneQueueObject;
  }
}

TEST(AppleBridge, QueuesHoldOnlySongsTheServiceHandedOut) {
  // The platform builds queues from its own song values, which only its answers carry.
  BridgeRig rig;
  const std::vector<Song> found = rig.catalog({"101"});
  const std::vector<Song> queued = {found[0], *Simulator::catalogSong("999")};
  rig.player().setQueue(queued, found[0]);
  EXPECT_EQ(currentId(*rig.player().queue()), "101");
  rig.run(rig.player().skipToNextEntry());
  EXPECT_NE(currentId(*rig.player().queue()), "999");
}

TEST(AppleBridge, OperationsLeftWaitingEndWhenTheBridgeGoes) {
  // Everything an unfinished call holds is freed (LeakSanitizer checks it under ASan).
  int finished = 0;
  {
    BridgeRig rig;
    auto wait = [](BridgeRig* rig, int* finished) -> asio::awaitable<void> {
      std::vector<std::string> ids = {"101"};
      co_await rig->service().catalog.songs(std::move(ids));
      ++*finished;
    };
    asio::co_spawn(rig.rt.executor(), wait(&rig, &finished), asio::detached);
    rig.rt.poll();
    EXPECT_EQ(rig.kit.probe().callsStarted, 1);
  }
  EXPECT_EQ(finished, 0);
}

TEST(AppleBridge, ACancelledCallEndsAtOnceAndItsLateAnswerLandsInNothing) {
  // The bridge cannot call a call off: the waiting coroutine unwinds at the next turn of the loop,
  // before the bridge answers, and the answer, a value or a failure, comes later to nothing
  // (AddressSanitizer sees no write to freed memory, LeakSanitizer nothing left behind). Each
  // kind of callback the adapters hand the bridge.
  struct Case {
    SimOperation operation;
    bool answerFails;
  };
  const std::vector<Case> cases = {
      {SimOperation::catalog, false},
      {SimOperation::catalog, true},
      {SimOperation::prepareToPlay, false},
      {SimOperation::prepareToPlay, true},
      {SimOperation::requestAuthorization, false},
      {SimOperation::currentSubscription, false},
      {SimOperation::webApi, true},
      {SimOperation::recentlyPlayed, false},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::to_string(static_cast<int>(c.operation)) + (c.answerFails ? " failing" : "");
    // The user is asked only while undecided; a decided status is answered without a wait.
    SimConfig config = authorized();
    if (c.operation == SimOperation::requestAuthorization) {
      config.initialStatus = AuthorizationStatus::notDetermined;
    }
    BridgeRig rig(config);
    if (c.operation == SimOperation::prepareToPlay) {
      const std::vector<Song> songs = rig.catalog({"101", "102"});
      rig.player().setQueue(songs, songs[0]);
    }
    if (c.answerFails) rig.sim.config().failures[c.operation] = {kLongError};
    const BridgeProbe& probe = rig.kit.probe();
    const int answered = probe.callbacksMade;

    WaitEnd end;
    OwnedTask task(rig.rt.executor(), awaitOnce(&rig, c.operation, &end));
    rig.rt.poll();
    task.reset();
    rig.rt.poll();
    EXPECT_TRUE(end.aborted) << name;
    EXPECT_FALSE(end.answered) << name;
    EXPECT_EQ(probe.callbacksMade, answered) << name << ": the bridge had not answered yet";

    rig.rt.runFor(1s);
    EXPECT_FALSE(end.answered) << name;
    EXPECT_EQ(probe.callbacksMade, probe.callsStarted) << name << ": the answer came";
    // The bridge serves the next call as ever.
    rig.sim.config().failures.clear();
    EXPECT_EQ(rig.catalog({"103"}).size(), 1u) << name;
  }
}

TEST(AppleBridge, ACallWhoseStartThrowsFailsItsWaiter) {
  // A start that throws has handed its completion to no bridge call: the waiter resumes with the
  // exception, the completion is freed (LeakSanitizer), and the bridge serves the next call.
  BridgeRig rig;
  EXPECT_EQ(rig.run(failureOfAThrowingStart(&rig.rt)), "no room for the call");
  EXPECT_EQ(rig.catalog({"101"}).size(), 1u);
}

TEST(AppleBridge, TasteThroughTheBridgeEqualsTasteOnTheSimulator) {
  auto config = [] {
    SimConfig c = authorized(SimConfig{});
    c.librarySongCount = 120;
    return c;
  };
  BridgeRig rig(config());
  MusicService& bridged = rig.service();
  const json throughBridge =
      rig.run(readTaste(bridged.account, bridged.webApi, bridged.history, 50));

  VirtualRuntime rt;
  Simulator sim(rt, config());
  MusicService& direct = sim.service();
  const json onSimulator = rt.run(readTaste(direct.account, direct.webApi, direct.history, 50));

  ASSERT_TRUE(throughBridge.contains("songs"));
  EXPECT_GT(throughBridge.at("songs").size(), 50u);
  EXPECT_EQ(throughBridge, onSimulator);
}
