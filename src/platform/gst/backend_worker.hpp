#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/runtime.hpp"

namespace sonovel::gst {

// The audio backend's own thread: every call that can block (loading GStreamer, building,
// starting and tearing down pipelines) runs here, one at a time in the order given, so the main
// thread never waits for one. Started on first use; the destructor runs what is queued, then
// joins. post() and run() are main-thread only.
class BackendWorker {
 public:
  explicit BackendWorker(Runtime& runtime) : runtime_(runtime) {}
  ~BackendWorker();
  BackendWorker(const BackendWorker&) = delete;
  BackendWorker& operator=(const BackendWorker&) = delete;

  // Runs `job` on the worker; nothing comes back.
  void post(std::function<void()> job);

  // Runs `job` on the worker after everything posted before it; resumes on the main thread with
  // its exception, if it threw.
  asio::awaitable<void> run(std::function<void()> job);

 private:
  void work();

  Runtime& runtime_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sonovel::gst
