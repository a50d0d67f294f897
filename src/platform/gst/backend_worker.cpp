#include "platform/gst/backend_worker.hpp"

namespace sonovel::gst {

BackendWorker::~BackendWorker() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackendWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
  }
  ready_.notify_one();
}

void BackendWorker::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(lock_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // What was queued still runs, so that every pipeline is torn down before the thread ends.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    // The job and what it holds (a pipeline, say) are destroyed here, on this thread.
    job = nullptr;
  }
}

asio::awaitable<void> BackendWorker::run(std::function<void()> job) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      [this](auto handler, std::function<void()> job) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        post([this, job = std::move(job), resume]() mutable {
          std::exception_ptr failure;
          try {
            job();
          } catch (...) {
            failure = std::current_exception();
          }
          job = nullptr;
          // The handler and the failure move to the main thread whole; nothing of them stays here.
          runtime_.post([resume = std::move(resume), failure = std::move(failure)]() mutable {
            std::move (*resume)(std::move(failure));
          });
        });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace sonovel::gst
