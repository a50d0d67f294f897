#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "runtime/asio_runtime.hpp"
#include "runtime/completion.hpp"
#include "runtime/owned_task.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/no_descriptor_left.hpp"

using namespace sonovel;

namespace {

struct Threads {
  std::thread::id job;
  std::thread::id resumed;
};

asio::awaitable<Threads> offloadOnce(Runtime& runtime) {
  Threads seen;
  std::function<std::thread::id()> whereAmI = [] { return std::this_thread::get_id(); };
  seen.job = co_await runtime.offload(std::move(whereAmI));
  seen.resumed = std::this_thread::get_id();
  co_return seen;
}

}  // namespace

TEST(Offload, RunsTheJobOnAWorkerAndResumesOnTheMainThread) {
  AsioRuntime runtime;
  std::optional<Threads> seen;
  asio::co_spawn(runtime.executor(), offloadOnce(runtime),
                 [&](std::exception_ptr, Threads threads) {
                   seen = threads;
                   runtime.context().stop();
                 });
  runtime.run();
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->job, std::this_thread::get_id());
  EXPECT_EQ(seen->resumed, std::this_thread::get_id());
}

TEST(Offload, VirtualTimeRunsTheJobInlineAndPassesExceptionsOn) {
  VirtualRuntime runtime;
  const Threads seen = runtime.run(offloadOnce(runtime));
  EXPECT_EQ(seen.job, std::this_thread::get_id());
  auto failing = [](Runtime& r) -> asio::awaitable<int> {
    std::function<int()> job = []() -> int { throw std::runtime_error("no image"); };
    co_return co_await r.offload(std::move(job));
  };
  EXPECT_THROW(runtime.run(failing(runtime)), std::runtime_error);
}

TEST(Offload, WithNoWorkerToBeHadTheCallerResumesWithTheFailureAndTheNextOneRuns) {
  if (test::kSanitizerNeedsDescriptors) GTEST_SKIP() << "the sanitizers need descriptors";
  // The worker needs a wake-up descriptor to start: none is left, so the first job cannot run.
  AsioRuntime runtime;
  std::exception_ptr failure;
  std::optional<Threads> seen;
  const auto spawn = [&] {
    asio::co_spawn(runtime.executor(), offloadOnce(runtime),
                   [&](std::exception_ptr error, Threads threads) {
                     failure = error;
                     seen = threads;
                     runtime.context().stop();
                   });
    runtime.context().restart();
    runtime.run();
  };
  {
    test::NoDescriptorLeft full;
    spawn();
  }
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), std::system_error);
  // Descriptors are back: the worker starts with the next job.
  spawn();
  EXPECT_FALSE(failure);
  ASSERT_TRUE(seen);
  EXPECT_NE(seen->job, std::this_thread::get_id());
}

namespace {

// An operation the test ends by hand, through the completion it was given.
struct HeldOperation {
  std::optional<Completion<int>> done;
  int cancels = 0;
};

asio::awaitable<void> awaitHeld(Runtime& runtime, HeldOperation& operation,
                                std::optional<int>& result, bool& aborted) {
  std::function<CancelOperation(Completion<int>)> start =
      [&operation](Completion<int> done) -> CancelOperation {
    operation.done = std::move(done);
    return [&operation] { ++operation.cancels; };
  };
  try {
    result = co_await awaitCompletion<int>(runtime, std::move(start));
  } catch (const std::system_error& error) {
    aborted = error.code() == asio::error::operation_aborted;
  }
}

}  // namespace

TEST(AwaitCompletion, ResumesWithTheFirstOutcomeOnTheMainLoop) {
  VirtualRuntime runtime;
  HeldOperation operation;
  std::optional<int> result;
  bool aborted = false;
  OwnedTask task(runtime.executor(), awaitHeld(runtime, operation, result, aborted));
  runtime.poll();
  ASSERT_TRUE(operation.done);
  operation.done->succeed(7);
  operation.done->succeed(8);
  EXPECT_FALSE(result) << "resumed through the loop, never inside the call";
  runtime.poll();
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(operation.cancels, 0);
  task.reset();
  EXPECT_EQ(operation.cancels, 0) << "a wait that ended is not cancelled";
}

TEST(AwaitCompletion, ACancelledWaitLetsTheOperationGoAtOnceAndDropsItsLateOutcome) {
  VirtualRuntime runtime;
  HeldOperation operation;
  std::optional<int> result;
  bool aborted = false;
  OwnedTask task(runtime.executor(), awaitHeld(runtime, operation, result, aborted));
  runtime.poll();
  task.reset();
  EXPECT_EQ(operation.cancels, 1);
  runtime.poll();
  EXPECT_TRUE(aborted);
  operation.done->succeed(7);
  runtime.poll();
  EXPECT_FALSE(result);
}

namespace {

asio::awaitable<void> awaitFailingStart(Runtime& runtime, std::string& failure) {
  std::function<CancelOperation(Completion<int>)> start = [](Completion<int>) -> CancelOperation {
    throw std::runtime_error("no thread to be had");
  };
  try {
    co_await awaitCompletion<int>(runtime, std::move(start));
    failure = "(resumed without a failure)";
  } catch (const std::runtime_error& error) {
    failure = error.what();
  }
}

}  // namespace

TEST(AwaitCompletion, AStartThatThrowsFailsTheWaiterInsteadOfLeavingTheLoop) {
  // Nothing may leave an initiation: the waiting coroutine resumes with the exception, and the
  // loop goes on.
  VirtualRuntime runtime;
  std::string failure;
  bool ended = false;
  OwnedTask task(runtime.executor(), awaitFailingStart(runtime, failure), [&ended] { ended = true; });
  ASSERT_NO_THROW(runtime.poll());
  EXPECT_EQ(failure, "no thread to be had");
  EXPECT_TRUE(ended);
}
