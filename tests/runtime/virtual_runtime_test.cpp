#include "runtime/virtual_runtime.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <string>
#include <system_error>
#include <vector>

using namespace sonovel;
using namespace std::chrono_literals;

namespace {

struct Wake {
  std::string who;
  double atMs;
};

asio::awaitable<void> sleeper(VirtualRuntime& rt, std::string who,
                              std::vector<std::chrono::milliseconds> naps, std::vector<Wake>& log) {
  for (auto nap : naps) {
    co_await rt.sleepFor(nap);
    // Taking off the wall origin leaves the milliseconds since the runtime started, so 10 means 10
    // ms into the test.
    log.push_back({who, rt.nowMs() - VirtualRuntime::kDefaultWallOriginMs});
  }
}

}  // namespace

TEST(VirtualRuntime, SleepersWakeInDeadlineOrderAtTheirExactDeadlines) {
  VirtualRuntime rt;
  std::vector<Wake> log;
  asio::co_spawn(rt.executor(), sleeper(rt, "a", {30ms, 30ms}, log), asio::detached);
  asio::co_spawn(rt.executor(), sleeper(rt, "b", {10ms, 100ms}, log), asio::detached);
  asio::co_spawn(rt.executor(), sleeper(rt, "c", {60ms}, log), asio::detached);
  // "c" went to sleep (at 0 ms) before "a" went to sleep the second time (at 30 ms), so at their
  // shared deadline of 60 ms "c" wakes first.
  rt.runFor(1s);
  // Naps add up from the previous wake: "a" is due at 30 and 30 + 30 = 60, "b" at 10 and 10 + 100
  // = 110.
  const std::vector<std::pair<std::string, double>> expected = {
      {"b", 10}, {"a", 30}, {"c", 60}, {"a", 60}, {"b", 110}};
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log[i].who, expected[i].first) << i;
    EXPECT_EQ(log[i].atMs, expected[i].second) << i;
  }
  // The clock goes on to the end of the span, though the last sleeper woke at 110 ms.
  EXPECT_EQ(rt.monoNow(), 1s);
  EXPECT_EQ(rt.sleepers(), 0u);
}

TEST(VirtualRuntime, RunUntilStopsBeforeLaterDeadlines) {
  VirtualRuntime rt;
  std::vector<Wake> log;
  asio::co_spawn(rt.executor(), sleeper(rt, "a", {5ms, 5ms, 5ms}, log), asio::detached);
  rt.runFor(12ms);
  // The deadlines are 5, 10 and 15 ms, so 12 ms covers two. The next 3 ms end exactly at 15, which
  // shows that a deadline at the very end of a span is still met.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(rt.sleepers(), 1u);
  rt.runFor(3ms);
  EXPECT_EQ(log.size(), 3u);
}

TEST(VirtualRuntime, RunReturnsTheResultAndRethrows) {
  VirtualRuntime rt;
  auto twice = [](VirtualRuntime& r, int x) -> asio::awaitable<int> {
    co_await r.sleepFor(4s);
    co_return 2 * x;
  };
  EXPECT_EQ(rt.run(twice(rt, 21)), 42);
  EXPECT_EQ(rt.monoNow(), 4s);
  auto failing = [](VirtualRuntime& r) -> asio::awaitable<void> {
    co_await r.sleepFor(1ms);
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(rt.run(failing(rt)), std::runtime_error);
}

TEST(VirtualRuntime, PostedWorkRunsLaterNotInline) {
  VirtualRuntime rt;
  int runs = 0;
  rt.post([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  rt.poll();
  EXPECT_EQ(runs, 1);
}

namespace {

// Sleeps until `deadline` and records how the sleep ended: "woke" or the error it threw.
asio::awaitable<void> recordSleep(Runtime& runtime, MonoTime deadline, std::string& outcome) {
  try {
    co_await runtime.sleepUntil(deadline);
    outcome = "woke";
  } catch (const std::system_error& e) {
    outcome = e.code() == asio::error::operation_aborted ? "aborted" : e.what();
  }
}

}  // namespace

TEST(VirtualRuntime, ACancelledSleepEndsAtOnceAndNeitherCountsNorMovesTheClock) {
  VirtualRuntime rt;
  asio::cancellation_signal cancel;
  std::string cancelled;
  std::string kept;
  asio::co_spawn(rt.executor(), recordSleep(rt, MonoTime(1h), cancelled),
                 asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(rt.executor(), recordSleep(rt, MonoTime(2h), kept), asio::detached);
  rt.runFor(10ms);
  EXPECT_EQ(rt.sleepers(), 2u);

  cancel.emit(asio::cancellation_type::terminal);
  // The sleep leaves the count during emit() itself, while the coroutine's outcome is read only
  // after poll() has turned the loop.
  EXPECT_EQ(rt.sleepers(), 1u);
  rt.poll();
  EXPECT_EQ(cancelled, "aborted");
  EXPECT_EQ(rt.monoNow(), 10ms);
  // A signal emitted again after the sleep ended finds nothing to cancel.
  cancel.emit(asio::cancellation_type::terminal);

  // The other sleeper is untouched, and wakes at its deadline.
  rt.runUntil(MonoTime(90min));
  // 90 minutes lies past the cancelled deadline of 1 h but short of the remaining one at 2 h.
  EXPECT_TRUE(kept.empty());
  rt.runUntil(MonoTime(3h));
  EXPECT_EQ(kept, "woke");
  EXPECT_EQ(rt.sleepers(), 0u);
}

TEST(VirtualRuntime, AStalledMainThreadWakesTheSleepersDueMeanwhileLateAndOnce) {
  VirtualRuntime rt;
  std::vector<Wake> log;
  asio::co_spawn(rt.executor(), sleeper(rt, "a", {10ms, 10ms}, log), asio::detached);
  asio::co_spawn(rt.executor(), sleeper(rt, "b", {20ms}, log), asio::detached);
  // At 5 ms a handler keeps the main thread for 30 ms.
  rt.runFor(5ms);
  rt.post([&rt] { rt.stall(30ms); });
  rt.runFor(60ms);
  // Both were due within the stall and wake at its end, in deadline order; "a" sleeps on from
  // there, so its second nap ends 10 ms after the stall.
  const std::vector<std::pair<std::string, double>> expected = {{"a", 35}, {"b", 35}, {"a", 45}};
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log[i].who, expected[i].first) << i;
    EXPECT_EQ(log[i].atMs, expected[i].second) << i;
  }
  EXPECT_EQ(rt.monoNow(), 65ms);
}
