#include "swift_virtual_time.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>

extern "C" {
// The test support module (SwiftJobs.swift).
void sonovel_test_swift_jobs_to(void (*sink)(void* job, std::uint64_t delayNanoseconds));
void sonovel_test_swift_run_job(void* job);
// The Swift shim's seam for the time-out of player calls (MusicKitShim.swift).
void sonovel_mk_testing_sleep_with(void (*sleep)(std::uint64_t nanoseconds, void* context,
                                                 void (*wake)(void* context)));
// What libdispatch offers a run loop that serves the main queue on Linux: an event descriptor
// that becomes readable when the queue has work, and the drain of that work.
int _dispatch_get_main_queue_handle_4CF(void);
void _dispatch_main_queue_callback_4CF(void* message);
}

namespace sonovel::test {
namespace {

VirtualRuntime* g_runtime = nullptr;

// Runs `work` once `delay` of virtual time has passed. Safe from any thread.
void after(VirtualRuntime& runtime, std::chrono::nanoseconds delay, std::function<void()> work) {
  auto wait = [](VirtualRuntime& runtime, std::chrono::nanoseconds delay,
                 std::function<void()> work) -> asio::awaitable<void> {
    co_await runtime.sleepUntil(runtime.monoNow() + delay);
    work();
  };
  runtime.post([&runtime, delay, work = std::move(work), wait]() mutable {
    asio::co_spawn(runtime.executor(), wait(runtime, delay, std::move(work)), asio::detached);
  });
}

void takeJob(void* job, std::uint64_t delayNanoseconds) {
  if (g_runtime == nullptr) std::abort();  // a Swift job outside the test's virtual time
  VirtualRuntime& runtime = *g_runtime;
  if (delayNanoseconds == 0) {
    runtime.post([job] { sonovel_test_swift_run_job(job); });
    return;
  }
  after(runtime, std::chrono::nanoseconds(delayNanoseconds),
        [job] { sonovel_test_swift_run_job(job); });
}

void sleepInVirtualTime(std::uint64_t nanoseconds, void* context, void (*wake)(void*)) {
  if (g_runtime == nullptr) std::abort();
  after(*g_runtime, std::chrono::nanoseconds(nanoseconds), [context, wake] { wake(context); });
}

bool drainMainQueue() {
  static const int handle = _dispatch_get_main_queue_handle_4CF();
  pollfd ready{handle, POLLIN, 0};
  if (::poll(&ready, 1, 0) != 1) return false;
  eventfd_t count = 0;
  eventfd_read(handle, &count);
  _dispatch_main_queue_callback_4CF(nullptr);
  return true;
}

}  // namespace

SwiftOnVirtualTime::SwiftOnVirtualTime(VirtualRuntime& runtime) : runtime_(runtime) {
  g_runtime = &runtime;
  static const bool installed = [] {
    sonovel_test_swift_jobs_to(&takeJob);
    sonovel_mk_testing_sleep_with(&sleepInVirtualTime);
    return true;
  }();
  (void)installed;
  runtime.setExternalQueue(&drainMainQueue);
}

SwiftOnVirtualTime::~SwiftOnVirtualTime() {
  runtime_.setExternalQueue(nullptr);
  if (g_runtime == &runtime_) g_runtime = nullptr;
}

}  // namespace sonovel::test
