#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "runtime/runtime.hpp"
#include "runtime/worker_thread.hpp"

namespace sonovel::gst {

// The audio backend's own thread: every call that can block (loading GStreamer, building,
// starting and tearing down pipelines) runs here, one at a time in the order given, so the main
// thread never waits for one. Started on first use; the destructor runs what is queued (so that
// every pipeline is torn down on this thread), then joins. post() and run() are main-thread only.
//
// A call into GStreamer may never return: when a streaming thread cannot be created (no address
// space or thread left), GStreamer keeps the task queued for a thread that never comes and the
// state change that stops it waits for it for good. So every wait for the worker has a bound;
// once one has passed, the worker counts as stuck: later waits fail at once, and the destructor
// leaves the thread behind instead of joining it.
class BackendWorker {
 public:
  // The thread's name.
  static constexpr const char* kThreadName = "audio-backend";

  // How long a wait for the worker may take, and the failure it ends with after that.
  struct Bound {
    std::chrono::nanoseconds within;
    const char* late;
  };

  explicit BackendWorker(Runtime& runtime) : runtime_(runtime) {}
  ~BackendWorker();
  BackendWorker(const BackendWorker&) = delete;
  BackendWorker& operator=(const BackendWorker&) = delete;

  // Runs `job` on the worker; nothing comes back.
  void post(std::function<void()> job);

  // Runs `job` on the worker after everything posted before it; resumes on the main thread with
  // its exception, if it threw, or with std::runtime_error(bound.late) once `bound.within` has
  // passed without its end (the job may still run; the worker is stuck from then on), or at once
  // when the worker is stuck. Cancellable like a sleep (awaitCompletion): the caller resumes at
  // once with operation_aborted, and the job still runs.
  asio::awaitable<void> run(std::function<void()> job, Bound bound);

  // Whether a wait has passed its bound.
  bool stuck() const { return stuck_; }

 private:
  Runtime& runtime_;
  bool stuck_ = false;
  // Held through a pointer so that a stuck thread can be left behind.
  std::unique_ptr<WorkerThread> thread_ = std::make_unique<WorkerThread>(kThreadName);
};

}  // namespace sonovel::gst
