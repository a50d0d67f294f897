#include "platform/gst/backend_worker.hpp"

namespace sonovel::gst {

void BackendWorker::post(std::function<void()> job) {
  thread_.post(std::move(job));
}

asio::awaitable<void> BackendWorker::run(std::function<void()> job) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      [this](auto handler, std::function<void()> job) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        // The worker may be impossible to start (no thread or descriptor left): the caller then
        // resumes with that failure, as it would with the job's.
        try {
          post([this, job = std::move(job), resume]() mutable {
            std::exception_ptr failure;
            try {
              job();
            } catch (...) {
              failure = std::current_exception();
            }
            job = nullptr;
            // The handler and the failure move to the main thread whole; nothing of them stays
            // here.
            runtime_.post([resume = std::move(resume), failure = std::move(failure)]() mutable {
              std::move (*resume)(std::move(failure));
            });
          });
        } catch (...) {
          runtime_.post([resume, failure = std::current_exception()]() mutable {
            std::move (*resume)(std::move(failure));
          });
        }
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace sonovel::gst
