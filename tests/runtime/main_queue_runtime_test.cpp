// The runtime of the macOS main dispatch queue, over a queue the test drives by hand: posts drain
// the io_context on the queue, sleeps are queue timers that never end early, background jobs
// resume on the main thread.
#include "runtime/main_queue_runtime.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/owned_task.hpp"

using namespace sonovel;
using namespace std::chrono_literals;

namespace {

// A main queue whose clock, blocks, timers and background jobs the test runs itself.
class ManualQueue final : public MainQueue {
 public:
  struct Armed {
    std::chrono::nanoseconds delay;
    MonoTime armedAt;
    Function function;
    void* context;
    std::uintptr_t id;
  };

  MonoTime now() const override { return clock; }
  bool isCurrent() const override { return std::this_thread::get_id() == owner_; }
  void async(Function function, void* context) override {
    std::lock_guard lock(mutex_);
    blocks_.emplace_back(function, context);
  }
  Timer after(std::chrono::nanoseconds delay, Function function, void* context) override {
    // A system short of memory refuses the timer (libdispatch's own allocation, our record).
    if (refuseTimers > 0) {
      --refuseTimers;
      throw std::bad_alloc();
    }
    timers.push_back({delay, clock, function, context, ++lastTimer_});
    return reinterpret_cast<Timer>(lastTimer_);
  }
  void withdraw(Timer timer) override {
    const auto id = reinterpret_cast<std::uintptr_t>(timer);
    const auto armed = std::find_if(timers.begin(), timers.end(),
                                    [id](const Armed& each) { return each.id == id; });
    ASSERT_NE(armed, timers.end()) << "a timer withdrawn twice, or after it fired";
    timers.erase(armed);
  }
  void background(Function function, void* context) override {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(function, context);
  }
  void run() override { ++runs; }

  std::size_t queuedBlocks() {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }
  // Runs the queued blocks, including those they queue, until none is left; how many ran.
  int runBlocks() {
    int ran = 0;
    while (auto block = take(blocks_)) {
      block->first(block->second);
      ++ran;
    }
    return ran;
  }
  void runJobs() {
    while (auto job = take(jobs_)) job->first(job->second);
  }
  // Fires the oldest timer with the clock set to `at`.
  void fire(MonoTime at) {
    ASSERT_FALSE(timers.empty());
    Armed timer = timers.front();
    timers.pop_front();
    clock = at;
    timer.function(timer.context);
  }

  MonoTime clock{};
  std::deque<Armed> timers;
  int refuseTimers = 0;
  int runs = 0;

 private:
  using Block = std::pair<Function, void*>;
  std::optional<Block> take(std::deque<Block>& from) {
    std::lock_guard lock(mutex_);
    if (from.empty()) return std::nullopt;
    Block block = from.front();
    from.pop_front();
    return block;
  }

  std::uintptr_t lastTimer_ = 0;
  std::mutex mutex_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::deque<Block> blocks_;
  std::deque<Block> jobs_;
};

asio::awaitable<void> sleepThenMark(Runtime& runtime, MonoTime deadline, bool& woke) {
  co_await runtime.sleepUntil(deadline);
  woke = true;
}

}  // namespace

TEST(MainQueueRuntime, PostsShareOneDrainThatRunsEverythingReadyInOrder) {
  ManualQueue queue;
  MainQueueRuntime runtime(queue);
  std::vector<std::string> ran;
  runtime.post([&] { ran.push_back("a"); });
  runtime.post([&] {
    ran.push_back("b");
    // Work made ready by work runs in the same drain, before anything the queue holds.
    runtime.post([&] { ran.push_back("b's"); });
  });
  runtime.post([&] { ran.push_back("c"); });
  EXPECT_EQ(queue.queuedBlocks(), 1u);
  EXPECT_TRUE(ran.empty());

  queue.runBlocks();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "b's"}));

  // The io_context stopped when it ran dry; the next post still runs.
  runtime.post([&] { ran.push_back("d"); });
  EXPECT_EQ(queue.queuedBlocks(), 1u);
  queue.runBlocks();
  EXPECT_EQ(ran.back(), "d");
}

TEST(MainQueueRuntime, PostsFromOtherThreadsEachRunOnceOnTheMainThread) {
  ManualQueue queue;
  MainQueueRuntime runtime(queue);
  constexpr int kThreads = 4;
  constexpr int kPosts = 2000;
  int ran = 0;
  bool elsewhere = false;
  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        runtime.post([&] {
          ++ran;
          elsewhere = elsewhere || std::this_thread::get_id() != main;
        });
      }
    });
  }
  // Drain while the threads post, as the main queue would.
  while (ran < kThreads * kPosts) {
    if (queue.runBlocks() == 0) std::this_thread::yield();
  }
  for (auto& thread : threads) thread.join();
  queue.runBlocks();
  EXPECT_EQ(ran, kThreads * kPosts);
  EXPECT_FALSE(elsewhere);
}

TEST(MainQueueRuntime, ASleepNeverEndsBeforeItsDeadline) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> firings;  // when each timer fires
    std::vector<std::chrono::milliseconds> rearmed;  // the delays it is re-armed with
  };
  const std::vector<Case> cases = {
      {"on time", {10ms}, {}},
      {"late", {13ms}, {}},
      {"early once", {7ms, 10ms}, {3ms}},
      {"early twice", {9ms, 9ms, 10ms}, {1ms, 1ms}},
  };
  for (const Case& c : cases) {
    ManualQueue queue;
    MainQueueRuntime runtime(queue);
    bool woke = false;
    asio::co_spawn(runtime.executor(), sleepThenMark(runtime, MonoTime(10ms), woke),
                   asio::detached);
    runtime.post([] {});
    queue.runBlocks();
    ASSERT_EQ(queue.timers.size(), 1u) << c.name;
    EXPECT_EQ(queue.timers.front().delay, 10ms) << c.name;

    std::vector<std::chrono::nanoseconds> rearmed;
    for (std::chrono::milliseconds at : c.firings) {
      EXPECT_FALSE(woke) << c.name;
      queue.fire(MonoTime(at));
      queue.runBlocks();
      if (!queue.timers.empty()) rearmed.push_back(queue.timers.front().delay);
    }
    EXPECT_TRUE(woke) << c.name;
    EXPECT_TRUE(queue.timers.empty()) << c.name;
    EXPECT_EQ(rearmed, std::vector<std::chrono::nanoseconds>(c.rearmed.begin(), c.rearmed.end()))
        << c.name;
  }
}

TEST(MainQueueRuntime, ASleepWhoseDeadlineHasPassedNeedsNoTimer) {
  ManualQueue queue;
  queue.clock = MonoTime(50ms);
  MainQueueRuntime runtime(queue);
  bool woke = false;
  asio::co_spawn(runtime.executor(), sleepThenMark(runtime, MonoTime(20ms), woke), asio::detached);
  // run() drains first: the coroutine starts, sleeps and wakes before the loop takes over.
  runtime.run();
  EXPECT_EQ(queue.runs, 1);
  EXPECT_TRUE(queue.timers.empty());
  EXPECT_TRUE(woke);
}

TEST(MainQueueRuntime, ACancelledSleepEndsAtOnceAndWithdrawsItsTimer) {
  ManualQueue queue;
  MainQueueRuntime runtime(queue);
  asio::cancellation_signal cancel;
  std::string outcome;
  bool ended = false;
  auto sleep = [](Runtime& r, std::string& out) -> asio::awaitable<void> {
    try {
      co_await r.sleepUntil(MonoTime(1h));
      out = "woke";
    } catch (const std::system_error& e) {
      out = e.code() == asio::error::operation_aborted ? "aborted" : e.what();
    }
  };
  asio::co_spawn(
      runtime.executor(), sleep(runtime, outcome),
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { ended = true; }));
  runtime.post([] {});
  queue.runBlocks();
  ASSERT_EQ(queue.timers.size(), 1u);

  cancel.emit(asio::cancellation_type::terminal);
  queue.runBlocks();
  EXPECT_EQ(outcome, "aborted");
  EXPECT_TRUE(ended);
  // Nothing stays armed for it: sleeps cancelled one after the other (a song's end, each time a
  // new song starts) leave no timer behind until their far deadlines.
  EXPECT_TRUE(queue.timers.empty());
}

TEST(MainQueueRuntime, ASleepWhoseTimerIsRefusedEndsWithNoMemoryAndTheLoopServesOn) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> firings;  // when each timer granted fires
    int granted;                                      // timers granted before one is refused
  };
  const std::vector<Case> cases = {
      {"at the first wait", {}, 0},
      {"when re-armed after an early firing", {7ms}, 1},
  };
  for (const Case& c : cases) {
    ManualQueue queue;
    MainQueueRuntime runtime(queue);
    std::string outcome;
    auto sleep = [](Runtime& r, std::string& out) -> asio::awaitable<void> {
      try {
        co_await r.sleepUntil(MonoTime(10ms));
        out = "woke";
      } catch (const std::system_error& e) {
        out = e.code() == asio::error::no_memory ? "no memory" : e.what();
      }
    };
    asio::co_spawn(runtime.executor(), sleep(runtime, outcome), asio::detached);
    if (c.granted == 0) queue.refuseTimers = 1;
    runtime.post([] {});
    queue.runBlocks();
    for (std::chrono::milliseconds at : c.firings) {
      queue.refuseTimers = 1;
      queue.fire(MonoTime(at));
      queue.runBlocks();
    }
    EXPECT_EQ(outcome, "no memory") << c.name;
    EXPECT_TRUE(queue.timers.empty()) << c.name;

    // Memory back, the next sleep waits and wakes as always.
    bool woke = false;
    asio::co_spawn(runtime.executor(), sleepThenMark(runtime, MonoTime(20ms), woke),
                   asio::detached);
    runtime.post([] {});
    queue.runBlocks();
    ASSERT_EQ(queue.timers.size(), 1u) << c.name;
    queue.fire(MonoTime(20ms));
    queue.runBlocks();
    EXPECT_TRUE(woke) << c.name;
  }
}

TEST(MainQueueRuntime, BackgroundJobsResumeOnTheMainQueueWithTheirResultOrError) {
  ManualQueue queue;
  MainQueueRuntime runtime(queue);
  auto offload = [](Runtime& r, bool fail) -> asio::awaitable<int> {
    std::function<int()> job = [fail]() -> int {
      if (fail) throw std::runtime_error("no image");
      return 42;
    };
    co_return co_await r.offload(std::move(job));
  };
  std::optional<int> result;
  std::string error;
  asio::co_spawn(runtime.executor(), offload(runtime, false),
                 [&](std::exception_ptr, int value) { result = value; });
  asio::co_spawn(runtime.executor(), offload(runtime, true), [&](std::exception_ptr e, int) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& caught) {
      error = caught.what();
    }
  });
  runtime.run();
  queue.runJobs();
  EXPECT_FALSE(result);
  queue.runBlocks();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(error, "no image");
}

TEST(MainQueueRuntime, AnOffloadLetGoResumesAtOnceAndItsResultIsDropped) {
  ManualQueue queue;
  MainQueueRuntime runtime(queue);
  struct FrameMark {
    bool& gone;
    ~FrameMark() { gone = true; }
  };
  struct Decoder {
    Runtime& runtime;
    bool& frameGone;
    std::optional<int> result;
    asio::awaitable<void> decode() {
      const FrameMark mark{frameGone};
      std::function<int()> job = [] { return 42; };
      result = co_await runtime.offload(std::move(job));
    }
  };
  bool frameGone = false;
  auto decoder = std::make_unique<Decoder>(Decoder{runtime, frameGone, std::nullopt});
  auto task = std::make_unique<OwnedTask>(runtime.executor(), decoder->decode());
  runtime.post([] {});
  queue.runBlocks();
  // The job waits on the background queue; the owner goes, and its task ends at once.
  task.reset();
  decoder.reset();
  queue.runBlocks();
  EXPECT_TRUE(frameGone);
  // The job's result then reaches nobody (a use after free under AddressSanitizer otherwise).
  queue.runJobs();
  EXPECT_GT(queue.runBlocks(), 0);

  // Kept, an owner gets its result.
  decoder = std::make_unique<Decoder>(Decoder{runtime, frameGone, std::nullopt});
  task = std::make_unique<OwnedTask>(runtime.executor(), decoder->decode());
  runtime.post([] {});
  queue.runBlocks();
  queue.runJobs();
  queue.runBlocks();
  EXPECT_EQ(decoder->result, 42);
  EXPECT_FALSE(task->running());
}

TEST(MainQueueRuntime, OnlyTheQueuesThreadIsTheMainThread) {
  ManualQueue queue;
  MainQueueRuntime runtime(queue);
  std::optional<bool> inJob;
  std::optional<bool> afterJob;
  auto offload = [&]() -> asio::awaitable<void> {
    std::function<bool()> job = [&] { return runtime.isMainThread(); };
    inJob = co_await runtime.offload(std::move(job));
    afterJob = runtime.isMainThread();
  };
  asio::co_spawn(runtime.executor(), offload(), asio::detached);
  runtime.run();
  // The background queue's job runs on a thread of its own.
  std::thread([&] { queue.runJobs(); }).join();
  queue.runBlocks();
  EXPECT_EQ(inJob, false);
  EXPECT_EQ(afterJob, true);
}
