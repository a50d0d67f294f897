#pragma once

#include <asio/awaitable.hpp>
#include <functional>

#include "runtime/runtime.hpp"
#include "runtime/worker_thread.hpp"

namespace sonovel::gst {

// The audio backend's own thread: every call that can block (loading GStreamer, building,
// starting and tearing down pipelines) runs here, one at a time in the order given, so the main
// thread never waits for one. Started on first use; the destructor runs what is queued (so that
// every pipeline is torn down on this thread), then joins. post() and run() are main-thread only.
class BackendWorker {
 public:
  // The thread's name.
  static constexpr const char* kThreadName = "audio-backend";

  explicit BackendWorker(Runtime& runtime) : runtime_(runtime) {}
  BackendWorker(const BackendWorker&) = delete;
  BackendWorker& operator=(const BackendWorker&) = delete;

  // Runs `job` on the worker; nothing comes back.
  void post(std::function<void()> job);

  // Runs `job` on the worker after everything posted before it; resumes on the main thread with
  // its exception, if it threw. Cancellable like a sleep (awaitCompletion): the caller resumes at
  // once with operation_aborted, and the job still runs.
  asio::awaitable<void> run(std::function<void()> job);

 private:
  Runtime& runtime_;
  WorkerThread thread_{kThreadName};
};

}  // namespace sonovel::gst
