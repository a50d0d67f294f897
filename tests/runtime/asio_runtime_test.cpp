// The production runtime's waits end when their coroutine is cancelled: a sleep of an hour, and an
// offloaded job still running on the worker. Nothing here asserts how fast; the tests end only if
// the waits do.
#include "runtime/asio_runtime.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <future>
#include <string>
#include <system_error>

#include "runtime/owned_task.hpp"

using namespace sonovel;
using namespace std::chrono_literals;

namespace {

std::string outcomeOf(std::exception_ptr e) {
  if (!e) return "completed";
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& error) {
    return error.code() == asio::error::operation_aborted ? "aborted" : error.what();
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

TEST(AsioRuntime, ACancelledSleepEnds) {
  AsioRuntime runtime;
  asio::cancellation_signal cancel;
  std::string outcome;
  auto sleep = [](Runtime& r) -> asio::awaitable<void> { co_await r.sleepFor(1h); };
  asio::co_spawn(runtime.executor(), sleep(runtime),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                   outcome = outcomeOf(e);
                   runtime.context().stop();
                 }));
  runtime.post([&] { cancel.emit(asio::cancellation_type::terminal); });
  runtime.run();
  EXPECT_EQ(outcome, "aborted");
}

TEST(AsioRuntime, AnOffloadLetGoEndsWhileItsJobStillRuns) {
  AsioRuntime runtime;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<int> jobEnded;
  std::optional<int> delivered;
  std::string outcome;
  struct Owner {
    Runtime& runtime;
    std::shared_future<void> released;
    std::promise<int>& jobEnded;
    std::optional<int>& delivered;
    std::string& outcome;
    OwnedTask task;

    asio::awaitable<void> decode() {
      std::function<int()> job = [released = released, &ended = jobEnded] {
        released.wait();
        ended.set_value(42);
        return 42;
      };
      try {
        delivered = co_await runtime.offload(std::move(job));
      } catch (const std::system_error& e) {
        outcome = e.code() == asio::error::operation_aborted ? "aborted" : e.what();
        throw;
      }
    }
  };
  auto owner = std::make_unique<Owner>(Owner{runtime, released, jobEnded, delivered, outcome, {}});
  owner->task = OwnedTask(runtime.executor(), owner->decode());
  runtime.post([&] { owner->task.reset(); });
  // The loop runs until the task has ended; the job is still held on the worker meanwhile.
  while (outcome.empty()) runtime.context().run_one();
  EXPECT_EQ(outcome, "aborted");
  release.set_value();
  EXPECT_EQ(jobEnded.get_future().get(), 42);
  runtime.context().restart();
  runtime.context().poll();
  EXPECT_FALSE(delivered);
}
