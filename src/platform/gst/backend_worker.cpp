#include "platform/gst/backend_worker.hpp"

#include <stdexcept>

#include "runtime/completion.hpp"
#include "runtime/owned_task.hpp"

namespace sonovel::gst {

namespace {

// Thrown into a wait whose job has not ended within its bound.
struct Late {};

asio::awaitable<void> failAfter(Runtime& runtime, std::chrono::nanoseconds within,
                                Completion<void> done) {
  co_await runtime.sleepFor(within);
  done.fail(std::make_exception_ptr(Late{}));
}

}  // namespace

BackendWorker::~BackendWorker() {
  // Joining a thread that waits inside GStreamer for good would hang whoever lets the player go
  // (the agent itself ends with _exit, but a test or another owner would not): the thread is
  // left to the end of the process, with what its jobs hold.
  if (stuck_) static_cast<void>(thread_.release());
}

void BackendWorker::post(std::function<void()> job) {
  thread_->post(std::move(job));
}

asio::awaitable<void> BackendWorker::run(std::function<void()> job, Bound bound) {
  if (stuck_) throw std::runtime_error(bound.late);
  // Ends with the wait, whichever way it ends.
  OwnedTask timer;
  std::function<CancelOperation(Completion<void>)> start =
      [this, &timer, within = bound.within,
       job = std::move(job)](Completion<void> done) mutable -> CancelOperation {
    // The worker may be impossible to start (no thread or descriptor left): the caller then
    // resumes with that failure, as it would with the job's.
    try {
      post([job = std::move(job), done]() mutable {
        std::exception_ptr failure;
        try {
          job();
        } catch (...) {
          failure = std::current_exception();
        }
        job = nullptr;
        if (failure) {
          done.fail(std::move(failure));
        } else {
          done.succeed();
        }
      });
    } catch (...) {
      done.fail(std::current_exception());
      return nullptr;
    }
    timer = OwnedTask(runtime_.executor(), failAfter(runtime_, within, done));
    // A job that has begun runs to its end: the pipelines are the worker's.
    return nullptr;
  };
  try {
    co_await awaitCompletion<void>(runtime_, std::move(start));
  } catch (const Late&) {
    stuck_ = true;
    throw std::runtime_error(bound.late);
  }
}

}  // namespace sonovel::gst
