// A task owned by an object ends when the object lets it go: its sleeps and offloaded jobs throw
// operation_aborted, so none of its code runs on into an owner that is gone. Under AddressSanitizer
// a coroutine that did would be a use after free.
#include "runtime/owned_task.hpp"

#include <gtest/gtest.h>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/virtual_runtime.hpp"

using namespace sonovel;
using namespace std::chrono_literals;

namespace {

// Tells the test when a coroutine's frame is destroyed, whichever way it ends.
struct FrameMark {
  bool* gone;
  ~FrameMark() { *gone = true; }
};

// An owner whose task ticks once a second and writes into the owner itself.
class Ticker {
 public:
  Ticker(VirtualRuntime& runtime, std::vector<int>& log, bool& frameGone)
      : runtime_(runtime), log_(log), frameGone_(frameGone) {}

  void start() { task_ = OwnedTask(runtime_.executor(), tick()); }
  void stop() { task_.reset(); }
  void replace() { task_ = OwnedTask(runtime_.executor(), idle()); }
  bool running() const { return task_.running(); }
  int ticks() const { return ticks_; }

 private:
  asio::awaitable<void> tick() {
    const FrameMark mark{&frameGone_};
    for (;;) {
      co_await runtime_.sleepFor(1s);
      ++ticks_;
      log_.push_back(ticks_);
    }
  }
  asio::awaitable<void> idle() { co_await runtime_.sleepFor(1h); }

  VirtualRuntime& runtime_;
  std::vector<int>& log_;
  bool& frameGone_;
  int ticks_ = 0;
  OwnedTask task_;
};

}  // namespace

TEST(OwnedTask, LettingTheTaskGoMidSleepEndsItWithoutTouchingItsOwner) {
  struct Case {
    const char* how;
    // Lets the task go; false when the owner goes with it.
    std::function<bool(std::unique_ptr<Ticker>&)> letGo;
  };
  const std::vector<Case> cases = {
      {"owner destroyed",
       [](std::unique_ptr<Ticker>& t) {
         t.reset();
         return false;
       }},
      {"task reset",
       [](std::unique_ptr<Ticker>& t) {
         t->stop();
         return true;
       }},
      {"task replaced",
       [](std::unique_ptr<Ticker>& t) {
         t->replace();
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    VirtualRuntime runtime;
    std::vector<int> log;
    bool frameGone = false;
    auto ticker = std::make_unique<Ticker>(runtime, log, frameGone);
    ticker->start();
    runtime.runFor(2500ms);
    ASSERT_EQ(log, (std::vector<int>{1, 2}));

    const bool ownerKept = c.letGo(ticker);
    runtime.poll();
    // The frame is gone at the next turn of the loop; the clock did not move to get there.
    EXPECT_TRUE(frameGone);
    EXPECT_EQ(runtime.monoNow(), 2500ms);
    runtime.runFor(10s);
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    if (ownerKept) {
      EXPECT_EQ(ticker->ticks(), 2);
    }
  }
}

TEST(OwnedTask, RunsUntilItEndsAndIsThenNoLongerRunning) {
  VirtualRuntime runtime;
  bool ended = false;
  auto twoNaps = [](VirtualRuntime& rt, bool& done) -> asio::awaitable<void> {
    co_await rt.sleepFor(1s);
    co_await rt.sleepFor(1s);
    done = true;
  };
  OwnedTask task(runtime.executor(), twoNaps(runtime, ended));
  EXPECT_TRUE(task.running());
  runtime.runFor(1500ms);
  EXPECT_TRUE(task.running());
  runtime.runFor(1s);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(task.running());
  // Letting go of a task that has ended does nothing.
  task.reset();
  EXPECT_FALSE(OwnedTask().running());
}

TEST(OwnedTask, ATaskMayReplaceItsOwnHandleAndEndNormally) {
  // As a player re-plans its end from inside the sleeper that reached it.
  struct Planner {
    VirtualRuntime& runtime;
    std::vector<std::chrono::nanoseconds> woke;
    OwnedTask sleeper;

    void plan() { sleeper = OwnedTask(runtime.executor(), sleep()); }
    asio::awaitable<void> sleep() {
      co_await runtime.sleepFor(1s);
      woke.push_back(runtime.monoNow());
      if (woke.size() < 3) plan();
    }
  };
  VirtualRuntime runtime;
  Planner planner{runtime, {}, {}};
  planner.plan();
  runtime.runFor(10s);
  EXPECT_EQ(planner.woke, (std::vector<std::chrono::nanoseconds>{1s, 2s, 3s}));
  EXPECT_FALSE(planner.sleeper.running());
  EXPECT_EQ(runtime.sleepers(), 0u);
}

namespace {

// A wait that ignores cancellation, completed by hand: a result that comes from elsewhere.
struct ManualWait {
  std::function<void(int)> complete;

  asio::awaitable<int> wait() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(int)>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          complete = [shared](int value) { std::move (*shared)(value); };
        },
        asio::use_awaitable);
  }
};

struct Fetcher {
  VirtualRuntime& runtime;
  ManualWait& source;
  std::vector<std::string>& log;
  bool checks;
  std::optional<int> got;
  OwnedTask task;

  void start() { task = OwnedTask(runtime.executor(), fetch()); }
  asio::awaitable<void> fetch() {
    const int value = co_await source.wait();
    log.push_back("resumed");
    if (checks) co_await stopIfCancelled();
    got = value;
    log.push_back("stored");
  }
};

}  // namespace

TEST(OwnedTask, StopIfCancelledEndsATaskResumedByAWaitThatIgnoresCancellation) {
  struct Case {
    bool cancelled;
    bool checks;
    std::vector<std::string> log;
    std::optional<int> got;
  } const cases[] = {
      // With the check, the task stops before it would store into its owner.
      {true, true, {"resumed"}, std::nullopt},
      // Without it the code after the wait runs on: what owners must not rely on.
      {true, false, {"resumed", "stored"}, 7},
      // Not cancelled: the check lets the task go on.
      {false, true, {"resumed", "stored"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cancelled " << c.cancelled << ", checks " << c.checks);
    VirtualRuntime runtime;
    ManualWait source;
    std::vector<std::string> log;
    Fetcher fetcher{runtime, source, log, c.checks, std::nullopt, {}};
    fetcher.start();
    runtime.poll();
    ASSERT_TRUE(source.complete);
    if (c.cancelled) fetcher.task.reset();
    source.complete(7);
    runtime.poll();
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(fetcher.got, c.got);
  }
}

TEST(OwnedTask, ATaskLetGoBeforeItStartedNeverRuns) {
  // Started outside the loop, a task first runs at the loop's next turn.
  VirtualRuntime runtime;
  bool ran = false;
  auto mark = [](bool& r) -> asio::awaitable<void> {
    r = true;
    co_return;
  };
  OwnedTask task(runtime.executor(), mark(ran));
  task.reset();
  runtime.poll();
  EXPECT_FALSE(ran);
}

TEST(OwnedTasks, ATaskThatEndsIsLetGoAtOnceAndTheOthersRunOn) {
  // A burst of requests must leave nothing behind once served, with no later start to tidy up.
  VirtualRuntime runtime;
  auto nap = [](VirtualRuntime& rt, std::chrono::milliseconds length,
                bool& gone) -> asio::awaitable<void> {
    const FrameMark mark{&gone};
    co_await rt.sleepFor(length);
  };
  bool shortGone = false;
  bool longGone = false;
  bool instantGone = false;
  {
    OwnedTasks tasks;
    tasks.start(runtime.executor(), nap(runtime, 1s, shortGone));
    tasks.start(runtime.executor(), nap(runtime, 5s, longGone));
    tasks.start(runtime.executor(), nap(runtime, 0ms, instantGone));
    runtime.runFor(2s);
    EXPECT_TRUE(shortGone);
    EXPECT_TRUE(instantGone);
    EXPECT_FALSE(longGone);
    EXPECT_EQ(OwnedTasksTestSeam::running(tasks), 1u);
  }
  // The group went with one task still asleep: that task is cancelled, not left to run on.
  runtime.runFor(1s);
  EXPECT_TRUE(longGone);
}
