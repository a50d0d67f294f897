// The GStreamer player on real pipelines: a clocked fakesink (no sound server), and the sound
// path against a private PulseAudio that the test starts itself. The pipelines run in real time,
// so each wait runs the main loop until the awaited change is there (30 s only guard a hang).
#include "platform/gst/gst_player.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/gst/song_tone.hpp"
#include "private_pulse.hpp"
#include "recording.hpp"
#include "runtime/asio_runtime.hpp"
#include "support/no_descriptor_left.hpp"

namespace sonovel::gst {
namespace {

using namespace std::chrono_literals;

Song song(std::string id, std::optional<double> duration) {
  return Song{id, "Song " + id, "Artist", duration, std::nullopt, std::nullopt};
}

std::optional<std::string> currentId(Player& player) {
  const auto entry = player.queue()->currentEntry();
  if (!entry || !entry->item || !std::holds_alternative<Song>(*entry->item)) return std::nullopt;
  return std::get<Song>(*entry->item).id;
}

GstPlayerOptions playerOptions(std::string modulePath, SinkChoice sink,
                               std::function<std::unique_ptr<AudioBackend>()> makeBackend = {}) {
  GstPlayerOptions options;
  options.modulePath = std::move(modulePath);
  options.sink = sink;
  options.makeBackend = std::move(makeBackend);
  return options;
}

class GstPlayerTest : public ::testing::Test {
 protected:
  explicit GstPlayerTest(GstPlayerOptions options = playerOptions(SONOVEL_GST_MODULE,
                                                                  SinkChoice::silent))
      : player_(rt_, std::move(options)) {
    stateSub_ = player_.observeState([this] { ++stateChanges_; });
  }

  // Runs the main loop until `done` holds.
  [[nodiscard]] bool runUntil(const std::function<bool()>& done, std::chrono::seconds guard = 30s) {
    auto work = asio::make_work_guard(rt_.context());
    rt_.context().restart();
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      rt_.context().run_one_for(10ms);
    }
    return true;
  }
  // Runs the posted work that is due now.
  void drain() {
    rt_.context().restart();
    rt_.context().poll();
  }

  // Runs a player call that waits to its end: nullopt, or the text of its failure.
  std::optional<std::string> call(asio::awaitable<void> (Player::*operation)()) {
    bool done = false;
    std::optional<std::string> failure;
    asio::co_spawn(
        rt_.executor(),
        [&]() -> asio::awaitable<void> {
          try {
            co_await (player_.*operation)();
          } catch (const HelperError& error) {
            failure = error.message();
          }
          done = true;
        },
        asio::detached);
    EXPECT_TRUE(runUntil([&] { return done; }));
    return failure;
  }

  void queueAndPlay(std::vector<Song> songs, std::size_t start = 0) {
    const Song first = songs[start];
    player_.setQueue(std::move(songs), first);
    ASSERT_EQ(call(&Player::play), std::nullopt);
    ASSERT_EQ(player_.playbackStatus(), PlaybackStatus::playing);
  }

  // Waits until the position has moved `seconds` past `from`.
  [[nodiscard]] bool advancesPast(double from, double seconds = 0.05) {
    return runUntil([&] { return player_.playbackTime() > from + seconds; });
  }

  // Starts the playing queue again and again in every way a start is made: a resume, a seek while
  // playing, a skip to the next and to the previous song, a play after a stop.
  void startEveryWay(int times) {
    for (int i = 0; i < times; ++i) {
      player_.pause();
      ASSERT_EQ(call(&Player::play), std::nullopt);
      player_.setPlaybackTime(5.0 + i);
      ASSERT_EQ(call(&Player::skipToNextEntry), std::nullopt);
      ASSERT_EQ(call(&Player::skipToPreviousEntry), std::nullopt);
      player_.stop();
      ASSERT_EQ(call(&Player::play), std::nullopt);
      ASSERT_EQ(player_.playbackStatus(), PlaybackStatus::playing);
    }
  }

  // Every start releases what the pipeline before it held: after a round of each kind (GStreamer
  // and the sink keep what they share from then on), many more leave no descriptor behind.
  void expectStartsToLeaveNothingBehind() {
    queueAndPlay({song("1", 600.0), song("2", 600.0), song("3", 600.0)});
    startEveryWay(1);
    const int before = test::openDescriptors();
    startEveryWay(15);  // 90 starts
    // The last teardowns may still be under way on the backend's thread.
    EXPECT_TRUE(runUntil([&] { return test::openDescriptors() <= before; }, 10s))
        << test::openDescriptors() << " descriptors open, " << before << " before";
    player_.stop();
  }

  AsioRuntime rt_;
  GstPlayer player_;
  int stateChanges_ = 0;
  Subscription stateSub_;
};

TEST_F(GstPlayerTest, PlayPauseResumeAndStopKeepThePositionTheSongHasReached) {
  queueAndPlay({song("1", 60.0), song("2", 60.0)});
  ASSERT_TRUE(advancesPast(0.0));
  EXPECT_EQ(currentId(player_), "1");

  player_.pause();
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::paused);
  const double paused = player_.playbackTime();
  EXPECT_GT(paused, 0.05);
  ASSERT_TRUE(runUntil([&] { return stateChanges_ >= 2; }));  // playing, then paused
  EXPECT_EQ(player_.playbackTime(), paused);

  ASSERT_EQ(call(&Player::play), std::nullopt);  // a new pipeline, from where it paused
  EXPECT_GE(player_.playbackTime(), paused);
  EXPECT_LT(player_.playbackTime(), paused + 0.3);
  ASSERT_TRUE(advancesPast(paused));

  player_.stop();
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(player_.playbackTime(), 0.0);
  EXPECT_EQ(currentId(player_), "1");
}

TEST_F(GstPlayerTest, ChangesAreNotifiedLaterOnTheMainThreadNeverInsideTheCall) {
  queueAndPlay({song("1", 60.0)});
  drain();
  const int before = stateChanges_;
  player_.pause();
  EXPECT_EQ(stateChanges_, before);
  drain();
  EXPECT_EQ(stateChanges_, before + 1);
  player_.pause();  // no change, no notification
  drain();
  EXPECT_EQ(stateChanges_, before + 1);
}

TEST_F(GstPlayerTest, ASeekActsAtOnceAndAPlayingSongGoesOnFromThere) {
  struct Case {
    double seek;
    double expected;
  };
  player_.setQueue({song("1", 200.0)}, song("1", 200.0));
  for (const Case c : {Case{42.5, 42.5}, Case{-3.0, 0.0}, Case{NAN, 0.0}}) {
    player_.setPlaybackTime(c.seek);
    EXPECT_EQ(player_.playbackTime(), c.expected) << c.seek;
  }
  player_.setPlaybackTime(100.0);
  ASSERT_EQ(call(&Player::play), std::nullopt);
  ASSERT_TRUE(advancesPast(100.0));

  player_.setPlaybackTime(150.0);
  EXPECT_GE(player_.playbackTime(), 150.0);
  EXPECT_LT(player_.playbackTime(), 150.3);
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing);
  ASSERT_TRUE(advancesPast(150.0));
}

TEST_F(GstPlayerTest, APositionFarPastTheEndActsAsTheEndWhetherSoughtPlayingOrResumedAt) {
  // A song with a length ends there and the next starts; one without plays on from there.
  for (const double far : {1e300, std::numeric_limits<double>::max()}) {
    for (const bool whilePlaying : {true, false}) {
      queueAndPlay({song("1", 60.0), song("2", 60.0)});
      if (!whilePlaying) player_.pause();
      player_.setPlaybackTime(far);
      if (!whilePlaying) {
        ASSERT_EQ(call(&Player::play), std::nullopt) << far;
      }
      ASSERT_TRUE(runUntil([&] { return currentId(player_) == "2"; })) << far << whilePlaying;
      EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing) << far << whilePlaying;
      ASSERT_TRUE(advancesPast(0.0, 0.02)) << far << whilePlaying;
    }
    queueAndPlay({song("3", std::nullopt)});
    player_.setPlaybackTime(far);
    const auto until = std::chrono::steady_clock::now() + 300ms;
    ASSERT_TRUE(runUntil([&] { return std::chrono::steady_clock::now() > until; }));
    EXPECT_EQ(player_.playbackTime(), far);
    EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing) << far;
    EXPECT_EQ(currentId(player_), "3") << far;
  }
}

TEST_F(GstPlayerTest, TheEndOfASongStartsTheNextAndTheEndOfTheLastStops) {
  queueAndPlay({song("1", 0.3), song("2", 0.3)});
  int queueChanges = 0;
  const auto queueSub = player_.queue()->observe([&] { ++queueChanges; });
  ASSERT_TRUE(runUntil([&] { return currentId(player_) == "2"; }));
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing);
  ASSERT_TRUE(runUntil([&] { return queueChanges == 1; }));
  ASSERT_TRUE(advancesPast(0.0, 0.02));

  ASSERT_TRUE(runUntil([&] { return player_.playbackStatus() == PlaybackStatus::stopped; }));
  EXPECT_EQ(currentId(player_), "2");
  EXPECT_EQ(player_.playbackTime(), 0.0);
  EXPECT_EQ(queueChanges, 1);
}

TEST_F(GstPlayerTest, SkipsMoveThroughTheQueueAndKeepPlayingWhenItPlayed) {
  player_.setQueue({song("1", 60.0), song("2", 60.0), song("3", 60.0)}, song("2", 60.0));
  // Stopped: the entry moves, nothing starts.
  ASSERT_EQ(call(&Player::skipToPreviousEntry), std::nullopt);
  EXPECT_EQ(currentId(player_), "1");
  ASSERT_EQ(call(&Player::skipToPreviousEntry), std::nullopt);  // the first: back to its start
  EXPECT_EQ(currentId(player_), "1");
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::stopped);

  ASSERT_EQ(call(&Player::play), std::nullopt);
  ASSERT_TRUE(advancesPast(0.0));
  ASSERT_EQ(call(&Player::skipToNextEntry), std::nullopt);
  EXPECT_EQ(currentId(player_), "2");
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing);
  EXPECT_LT(player_.playbackTime(), 0.3);
  ASSERT_TRUE(advancesPast(0.0));

  ASSERT_EQ(call(&Player::skipToNextEntry), std::nullopt);
  ASSERT_EQ(call(&Player::skipToNextEntry), std::nullopt);  // past the last: stops on it
  EXPECT_EQ(currentId(player_), "3");
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(player_.playbackTime(), 0.0);
}

TEST_F(GstPlayerTest, ANewQueueIsANewObjectStoppedAtItsStartSong) {
  queueAndPlay({song("1", 60.0)});
  const auto old = player_.queue();
  int oldChanges = 0;
  const auto oldSub = old->observe([&] { ++oldChanges; });
  player_.setQueue({song("4", 60.0), song("5", 60.0)}, song("5", 60.0));
  EXPECT_NE(player_.queue(), old);
  EXPECT_EQ(currentId(player_), "5");
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::stopped);
  EXPECT_EQ(player_.playbackTime(), 0.0);
  ASSERT_EQ(call(&Player::skipToPreviousEntry), std::nullopt);
  drain();
  EXPECT_EQ(oldChanges, 0);
}

TEST_F(GstPlayerTest, AnEmptyQueueHasNothingToPrepareOrPlay) {
  EXPECT_FALSE(player_.queue()->currentEntry());
  EXPECT_EQ(call(&Player::prepareToPlay), std::nullopt);
  EXPECT_EQ(call(&Player::play), std::nullopt);
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::stopped);
}

TEST_F(GstPlayerTest, EveryKindOfStartReleasesTheDescriptorsOfThePipelineBefore) {
  expectStartsToLeaveNothingBehind();
}

TEST_F(GstPlayerTest, WithNoDescriptorLeftTheFirstStartFailsAndTheNextSucceeds) {
  if (test::kSanitizerNeedsDescriptors) GTEST_SKIP() << "the sanitizers need descriptors";
  // The backend's thread is started by the first song; it needs a descriptor to wait on.
  player_.setQueue({song("1", 60.0)}, song("1", 60.0));
  std::optional<std::string> failure;
  {
    test::NoDescriptorLeft full;
    failure = call(&Player::play);
  }
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("could not be started"), std::string::npos) << *failure;
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::stopped);
  ASSERT_EQ(call(&Player::play), std::nullopt);
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing);
}

class MissingModuleTest : public GstPlayerTest {
 protected:
  MissingModuleTest()
      : GstPlayerTest(playerOptions("/nonexistent/sonovel-gst.so", SinkChoice::silent)) {}
};

TEST_F(MissingModuleTest, EveryStartFailsWithTheReasonAndThePlayerStaysStopped) {
  player_.setQueue({song("1", 60.0)}, song("1", 60.0));
  for (auto operation : {&Player::prepareToPlay, &Player::play}) {
    const auto failure = call(operation);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("The audio module could not be loaded: ", 0), 0u) << *failure;
  }
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::stopped);
}

// Counts the pipelines a player holds, without GStreamer: a stream is open from its making to its
// destruction and stands ready until it is started. While `failStarts` is set every start fails;
// a start at the tone's end reports the end at once. Any thread.
//
// It also plays the sound server as pulsesink meets it. While the server is down, a stream does
// not open ("Failed to connect: Connection refused"). When the server goes, every stream open
// loses its connection: a running one reports the failure, one standing ready fails when started
// ("Disconnected: Connection terminated"), and while any of them is still open a new stream is
// handed their dead connection and fails to open, as pulsesink's shared connection is.
class PipelineCount {
 public:
  int open() const {
    std::lock_guard lock(mutex_);
    return open_;
  }
  int ready() const {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  int opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void failStarts(bool fail) {
    std::lock_guard lock(mutex_);
    failStarts_ = fail;
  }
  // The server goes away (as when it is killed) or comes back. A running stream reports its loss
  // unless `told` is false (its report has not come yet).
  void serverDown(bool told = true) {
    std::vector<StreamEvents> lost;
    {
      std::lock_guard lock(mutex_);
      down_ = true;
      ++connection_;
      for (Stream* stream : streams_) {
        if (stream->started_ && told) lost.push_back(stream->events_);
      }
    }
    for (const auto& events : lost) events.failed("Disconnected: Connection terminated");
  }
  void serverUp() {
    std::lock_guard lock(mutex_);
    down_ = false;
  }
  std::unique_ptr<AudioBackend> backend() { return std::make_unique<Backend>(*this); }

 private:
  class Stream final : public AudioStream {
   public:
    Stream(PipelineCount& count, Tone tone, StreamEvents events)
        : count_(count), tone_(std::move(tone)), events_(std::move(events)) {
      std::lock_guard lock(count_.mutex_);
      if (count_.down_) throw std::runtime_error("Failed to connect: Connection refused");
      for (const Stream* other : count_.streams_) {
        if (other->connection_ != count_.connection_) {
          throw std::runtime_error("Failed to connect: Connection terminated");
        }
      }
      connection_ = count_.connection_;
      count_.streams_.push_back(this);
      ++count_.open_;
      ++count_.ready_;
      ++count_.opened_;
    }
    ~Stream() override {
      std::lock_guard lock(count_.mutex_);
      std::erase(count_.streams_, this);
      --count_.open_;
      if (!started_) --count_.ready_;
    }
    std::optional<std::string> start(double from) noexcept override {
      {
        std::lock_guard lock(count_.mutex_);
        if (count_.failStarts_) return "no sink";
        if (connection_ != count_.connection_) return "Disconnected: Connection terminated";
        --count_.ready_;
        started_ = true;
      }
      if (tone_.duration && from >= *tone_.duration) events_.ended();
      return std::nullopt;
    }
    double played() const override { return 0.0; }
    bool audible() const override { return false; }

   private:
    friend class PipelineCount;
    PipelineCount& count_;
    Tone tone_;
    StreamEvents events_;
    int connection_ = 0;
    bool started_ = false;
  };

  class Backend final : public AudioBackend {
   public:
    explicit Backend(PipelineCount& count) : count_(count) {}
    std::unique_ptr<AudioStream> open(const Tone& tone, StreamEvents events,
                                      std::string& error) noexcept override {
      try {
        return std::make_unique<Stream>(count_, tone, std::move(events));
      } catch (const std::runtime_error& failure) {
        error = failure.what();
        return nullptr;
      }
    }

   private:
    PipelineCount& count_;
  };

  mutable std::mutex mutex_;
  int open_ = 0;
  int ready_ = 0;
  int opened_ = 0;
  bool failStarts_ = false;
  bool down_ = false;
  int connection_ = 0;  // a new one whenever the server goes
  std::vector<Stream*> streams_;
};

// Made before the player and gone after it: the player's teardown still closes streams.
struct PipelineCountHolder {
  PipelineCount count;
};

class CountedPipelinesTest : private PipelineCountHolder, public GstPlayerTest {
 protected:
  CountedPipelinesTest()
      : GstPlayerTest(playerOptions("", SinkChoice::silent, [this] { return count.backend(); })) {}

  PipelineCount& pipelines() { return count; }
  // Guards a wait for what the backend's thread should have done at once.
  static constexpr auto kSoon = 5s;
};

TEST_F(CountedPipelinesTest, AStartFromAHaltOnlyStartsThePipelineStandingReady) {
  struct Case {
    const char* name;
    std::function<void()> halt;
  };
  const Case cases[] = {
      {"stop", [this] { player_.stop(); }},
      {"the last song ended", [this] { player_.setPlaybackTime(60.0); }},
      {"a skip past the last", [this] { EXPECT_EQ(call(&Player::skipToNextEntry), std::nullopt); }},
  };
  player_.setQueue({song("1", 60.0)}, song("1", 60.0));
  ASSERT_EQ(call(&Player::prepareToPlay), std::nullopt);
  ASSERT_EQ(call(&Player::play), std::nullopt);
  for (const Case& c : cases) {
    c.halt();
    ASSERT_TRUE(runUntil([&] { return player_.playbackStatus() == PlaybackStatus::stopped; }))
        << c.name;
    EXPECT_TRUE(
        runUntil([&] { return pipelines().ready() == 1 && pipelines().open() == 1; }, kSoon))
        << c.name << ": no pipeline stands ready, " << pipelines().open() << " open";
    // As an armed song that stands loaded is started: a seek, then the timed start.
    const int opened = pipelines().opened();
    player_.setPlaybackTime(30.0);
    ASSERT_EQ(call(&Player::play), std::nullopt) << c.name;
    EXPECT_EQ(pipelines().opened(), opened) << c.name << ": the start opened a pipeline";
    EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing) << c.name;
  }
}

TEST_F(CountedPipelinesTest, AFailedStartLeavesNoPipelineOpen) {
  struct Case {
    const char* name;
    asio::awaitable<void> (Player::*start)();
  };
  for (const Case c : {Case{"play", &Player::play}, Case{"skip", &Player::skipToNextEntry}}) {
    player_.setQueue({song("1", 60.0), song("2", 60.0), song("3", 60.0)}, song("1", 60.0));
    pipelines().failStarts(false);
    if (c.start != &Player::play) {
      ASSERT_EQ(call(&Player::play), std::nullopt) << c.name;
    }
    pipelines().failStarts(true);
    EXPECT_EQ(call(c.start), "no sink") << c.name;
    EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::stopped) << c.name;
    EXPECT_TRUE(runUntil([&] { return pipelines().open() == 0; }, kSoon))
        << c.name << ": " << pipelines().open() << " pipelines left open";
  }
}

TEST_F(CountedPipelinesTest, WhileTheServerIsAwayEveryStartFailsWithItsTextAndNothingSounds) {
  struct Case {
    const char* name;
    asio::awaitable<void> (Player::*start)();
    bool playingFirst;
    bool lossTold;
  };
  const Case cases[] = {
      {"play", &Player::play, false, true},
      {"prepare", &Player::prepareToPlay, false, true},
      {"resume after the song stopped", &Player::play, true, true},
      // The loss is not yet told when the skip starts the next song, opened ahead.
      {"next while playing", &Player::skipToNextEntry, true, false},
  };
  for (const Case& c : cases) {
    player_.setQueue({song("1", 60.0), song("2", 60.0)}, song("1", 60.0));
    pipelines().serverUp();
    if (c.playingFirst) {
      ASSERT_EQ(call(&Player::play), std::nullopt) << c.name;
    }
    pipelines().serverDown(c.lossTold);
    EXPECT_EQ(call(c.start), "Failed to connect: Connection refused") << c.name;
    EXPECT_NE(player_.playbackStatus(), PlaybackStatus::playing) << c.name;
    EXPECT_TRUE(runUntil([&] { return pipelines().open() == 0; }, kSoon))
        << c.name << ": " << pipelines().open() << " pipelines left open";
  }
}

TEST_F(CountedPipelinesTest, AfterTheServerReturnedAStartNeverUsesAPipelineOfTheOldOne) {
  struct Case {
    const char* name;
    // Leaves a pipeline standing ready, opened before the server went or while it was away.
    std::function<void()> before;
    asio::awaitable<void> (Player::*start)();
    const char* expectedId;
  };
  const Case cases[] = {
      {"resume after a pause",
       [this] {
         ASSERT_EQ(call(&Player::play), std::nullopt);
         player_.pause();
         pipelines().serverDown();
       },
       &Player::play, "1"},
      {"an armed song",
       [this] {
         ASSERT_EQ(call(&Player::prepareToPlay), std::nullopt);
         pipelines().serverDown();
       },
       &Player::play, "1"},
      {"after a stop",
       [this] {
         ASSERT_EQ(call(&Player::play), std::nullopt);
         player_.stop();
         pipelines().serverDown();
       },
       &Player::play, "1"},
      {"paused as the server went, before its loss was told",
       [this] {
         ASSERT_EQ(call(&Player::play), std::nullopt);
         pipelines().serverDown();
         player_.pause();  // opens ahead while the server is away
       },
       &Player::play, "1"},
  };
  for (const Case& c : cases) {
    player_.setQueue({song("1", 60.0), song("2", 60.0)}, song("1", 60.0));
    pipelines().serverUp();
    c.before();
    drain();
    pipelines().serverUp();
    EXPECT_EQ(call(c.start), std::nullopt) << c.name;
    EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing) << c.name;
    EXPECT_EQ(currentId(player_), c.expectedId) << c.name;
    // The song and the next one opened ahead, nothing of the old server.
    EXPECT_TRUE(runUntil([&] { return pipelines().open() == 2; }, kSoon))
        << c.name << ": " << pipelines().open() << " pipelines open";
    player_.stop();
  }
}

// The sound path: pulsesink on the sound server's clock.
class SoundServerTest : public GstPlayerTest {
 protected:
  SoundServerTest() : GstPlayerTest(playerOptions(SONOVEL_GST_MODULE, SinkChoice::soundServer)) {}

  // What `recorder` heard: the whole seconds marked, in order, and the pitch after the first.
  static std::vector<std::int64_t> secondsHeard(audio::Recorder& recorder, double* pitch) {
    recorder.stop();
    std::vector<std::int64_t> seconds;
    const auto markers = audio::markersIn(recorder.samples(), 0, recorder.samples().size());
    for (const auto& marker : markers) seconds.push_back(marker.second);
    if (!markers.empty()) *pitch = audio::pitchAt(recorder.samples(), markers[0].at, 0.3);
    return seconds;
  }
};

TEST_F(SoundServerTest, WithoutAServerEveryStartFailsWithTheOutputsOwnText) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pa.sock", 1);
  player_.setQueue({song("1", 60.0)}, song("1", 60.0));
  for (auto operation : {&Player::prepareToPlay, &Player::play}) {
    const auto failure = call(operation);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("Failed to connect: ", 0), 0u) << *failure;
    EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::stopped);
  }
}

TEST_F(SoundServerTest, TheServerHearsTheSongAndItsGoingAwayStopsThePlayerUntilItReturns) {
  if (!audio::PrivatePulse::installed()) GTEST_SKIP() << "pulseaudio is not installed";
  audio::PrivatePulse pulse;
  ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  auto recorder = std::make_unique<audio::Recorder>(pulse.server());
  player_.setQueue({song("17", 60.0)}, song("17", 60.0));
  player_.setPlaybackTime(3.5);
  ASSERT_EQ(call(&Player::play), std::nullopt);
  ASSERT_TRUE(advancesPast(3.5, 0.7));  // past the burst of second 4
  double pitch = 0;
  EXPECT_EQ(secondsHeard(*recorder, &pitch), std::vector<std::int64_t>{4});
  EXPECT_NEAR(pitch, songPitch("17"), 2.0);

  pulse.crash();
  ASSERT_TRUE(runUntil([&] { return player_.playbackStatus() == PlaybackStatus::stopped; }));
  ASSERT_TRUE(GstPlayerTestSeam::lastFailure(player_));
  EXPECT_FALSE(GstPlayerTestSeam::lastFailure(player_)->empty());
  const double stoppedAt = player_.playbackTime();
  EXPECT_GT(stoppedAt, 4.2);
  const auto away = call(&Player::play);
  ASSERT_TRUE(away);
  EXPECT_EQ(away->rfind("Failed to connect: ", 0), 0u) << *away;

  // Back: the next start connects again and goes on from where the sound stopped.
  pulse.restart();
  recorder = std::make_unique<audio::Recorder>(pulse.server());
  ASSERT_EQ(call(&Player::play), std::nullopt);
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing);
  ASSERT_TRUE(advancesPast(stoppedAt, 1.1));
  const auto seconds = secondsHeard(*recorder, &pitch);
  ASSERT_FALSE(seconds.empty());
  EXPECT_EQ(seconds[0], static_cast<std::int64_t>(std::floor(stoppedAt)) + 1);
  EXPECT_NEAR(pitch, songPitch("17"), 2.0);
}

TEST_F(SoundServerTest, EveryKindOfStartReleasesTheDescriptorsOfThePipelineBefore) {
  if (!audio::PrivatePulse::installed()) GTEST_SKIP() << "pulseaudio is not installed";
  audio::PrivatePulse pulse;
  ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  expectStartsToLeaveNothingBehind();
}

TEST_F(SoundServerTest, APipelineOpenedOnAServerThatWasRestartedSinceIsNeverPlayed) {
  if (!audio::PrivatePulse::installed()) GTEST_SKIP() << "pulseaudio is not installed";
  audio::PrivatePulse pulse;
  ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  player_.setQueue({song("23", 60.0), song("17", 60.0)}, song("23", 60.0));
  player_.setPlaybackTime(7.5);
  // Paused, the player holds a pipeline open ahead on this server, for the resume.
  ASSERT_EQ(call(&Player::play), std::nullopt);
  player_.pause();
  ASSERT_EQ(call(&Player::prepareToPlay), std::nullopt);  // it stands open
  pulse.crash();
  pulse.restart();

  audio::Recorder recorder(pulse.server());
  ASSERT_EQ(call(&Player::play), std::nullopt);
  ASSERT_TRUE(advancesPast(7.5, 0.7));
  double pitch = 0;
  EXPECT_EQ(secondsHeard(recorder, &pitch), std::vector<std::int64_t>{8});
  EXPECT_NEAR(pitch, songPitch("23"), 2.0);
  EXPECT_EQ(player_.playbackStatus(), PlaybackStatus::playing);
}

}  // namespace
}  // namespace sonovel::gst
