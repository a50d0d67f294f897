#include "swift_virtual_time.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>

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

asio::awaitable<void> runLater(VirtualRuntime& runtime, void* job, std::chrono::nanoseconds delay) {
  co_await runtime.sleepUntil(runtime.monoNow() + delay);
  sonovel_test_swift_run_job(job);
}

void takeJob(void* job, std::uint64_t delayNanoseconds) {
  if (g_runtime == nullptr) std::abort();  // a Swift job outside the test's virtual time
  VirtualRuntime& runtime = *g_runtime;
  if (delayNanoseconds == 0) {
    runtime.post([job] { sonovel_test_swift_run_job(job); });
    return;
  }
  const std::chrono::nanoseconds delay(delayNanoseconds);
  runtime.post([&runtime, job, delay] {
    asio::co_spawn(runtime.executor(), runLater(runtime, job, delay), asio::detached);
  });
}

asio::awaitable<void> wakeLater(VirtualRuntime& runtime, std::chrono::nanoseconds delay,
                                void* context, void (*wake)(void*)) {
  co_await runtime.sleepUntil(runtime.monoNow() + delay);
  wake(context);
}

void sleepInVirtualTime(std::uint64_t nanoseconds, void* context, void (*wake)(void*)) {
  if (g_runtime == nullptr) std::abort();
  VirtualRuntime& runtime = *g_runtime;
  const std::chrono::nanoseconds delay(nanoseconds);
  runtime.post([&runtime, delay, context, wake] {
    asio::co_spawn(runtime.executor(), wakeLater(runtime, delay, context, wake), asio::detached);
  });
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
