#include "runtime/worker_thread.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace sonovel {

namespace {

void setThreadName(const std::string& name) {
  // A name tells the worker apart in ps, top and debuggers.
#if defined(__APPLE__)
  pthread_setname_np(name.c_str());
#else
  pthread_setname_np(pthread_self(), name.c_str());
#endif
}

void openPipe(int& readEnd, int& writeEnd) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  for (int end : ends) {
    ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    ::fcntl(end, F_SETFD, FD_CLOEXEC);
  }
  readEnd = ends[0];
  writeEnd = ends[1];
}

}  // namespace

WorkerThread::WorkerThread(std::string name, Idle idle)
    : name_(std::move(name)), idle_(std::move(idle)) {}

WorkerThread::~WorkerThread() {
  stop();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void WorkerThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(lock_);
    // Too late: the job goes unrun when this returns.
    if (ended_) return;
    if (!started_) start();
    jobs_.push_back(std::move(job));
  }
  wake();
}

void WorkerThread::start() {
  openPipe(wakeRead_, wakeWrite_);
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (...) {
    // No thread: the descriptors go too, and the next post tries again from the start.
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
    throw;
  }
  started_ = true;
}

void WorkerThread::stop() {
  bool started = false;
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    started = started_;
    // Never started: nothing is queued, and nothing posted from now on will run.
    if (!started) ended_ = true;
  }
  // Only the owner's thread touches thread_ once it runs.
  if (!started || !thread_.joinable()) return;
  wake();
  thread_.join();
}

void WorkerThread::wake() const {
  const char byte = 1;
  // A full pipe is readable already, which is all a wake-up needs.
  [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &byte, 1);
}

void WorkerThread::drainWake() const {
  char bytes[64];
  while (::read(wakeRead_, bytes, sizeof bytes) > 0) {
  }
}

void WorkerThread::loop() {
  setThreadName(name_);
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(lock_);
      batch.swap(jobs_);
      if (batch.empty() && stopping_) {
        ended_ = true;
        return;
      }
    }
    if (batch.empty()) {
      if (idle_) {
        idle_(wakeRead_);
      } else {
        pollfd wakeUp{wakeRead_, POLLIN, 0};
        ::poll(&wakeUp, 1, -1);
      }
      // Emptied after the wait, before the queue is looked at again: a post from now on finds its
      // job seen by the next look or wakes the next wait.
      drainWake();
      continue;
    }
    for (std::function<void()>& job : batch) {
      job();
      // The job and what it holds (a pipeline, say) are destroyed here, on this thread.
      job = nullptr;
    }
  }
}

}  // namespace sonovel
