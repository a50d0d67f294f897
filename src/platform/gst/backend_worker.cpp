#include "platform/gst/backend_worker.hpp"

#include "runtime/completion.hpp"

namespace sonovel::gst {

void BackendWorker::post(std::function<void()> job) {
  thread_.post(std::move(job));
}

asio::awaitable<void> BackendWorker::run(std::function<void()> job) {
  std::function<CancelOperation(Completion<void>)> start =
      [this, job = std::move(job)](Completion<void> done) mutable -> CancelOperation {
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
    }
    // A job that has begun runs to its end: the pipelines are the worker's.
    return nullptr;
  };
  return awaitCompletion<void>(runtime_, std::move(start));
}

}  // namespace sonovel::gst
