#include "platform/apple/dispatch_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/apple/libdispatch.hpp"

namespace sonovel::apple {
namespace {

// What libdispatch needs for its timers and the main queue, made the first time they are used:
// on Linux an epoll descriptor, an eventfd and a timerfd, and an eventfd that wakes the main queue;
// on macOS a kqueue; and two threads, its manager and a worker.
#ifdef __APPLE__
constexpr int kLoopDescriptors = 1;
#else
constexpr int kLoopDescriptors = 4;
#endif

constexpr int kLoopThreads = 2;

void nothing(void*) {}

[[noreturn]] void refused(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Whether `count` more descriptors can be had at once; throws when not.
void checkRoomForDescriptors(int count) {
  std::vector<int> held;
  for (int i = 0; i < count; ++i) {
    const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      const int error = errno;
      for (int open : held) ::close(open);
      refused(error, "no descriptor for the main queue's event loop");
    }
    held.push_back(fd);
  }
  for (int open : held) ::close(open);
}

// Whether `count` more threads can run at once; throws when not.
void checkRoomForThreads(int count) {
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  std::vector<std::thread> threads;
  auto release = [&] {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    released.notify_all();
    for (std::thread& thread : threads) thread.join();
  };
  try {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return done; });
      });
    }
  } catch (const std::system_error& e) {
    release();
    refused(e.code().value(), "no thread for the main queue's loop");
  }
  release();
}

struct FirstTimer {
  std::mutex mutex;
  std::condition_variable fired;
  bool done = false;
};

void firstTimerFired(void* context) {
  std::unique_ptr<std::shared_ptr<FirstTimer>> timer(
      static_cast<std::shared_ptr<FirstTimer>*>(context));
  {
    std::lock_guard lock((*timer)->mutex);
    (*timer)->done = true;
  }
  (*timer)->fired.notify_all();
}

}  // namespace

void startDispatch() {
  checkRoomForDescriptors(kLoopDescriptors);
  checkRoomForThreads(kLoopThreads);
  // The main queue's first block makes its wake-up; it runs once the queue runs.
  dispatch_async_f(dispatch_get_main_queue(), nullptr, &nothing);
  auto timer = std::make_shared<FirstTimer>();
  // Any delay but none goes through the timers (a time of now is a plain async).
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 1'000),
                   dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   new std::shared_ptr<FirstTimer>(timer), &firstTimerFired);
  std::unique_lock lock(timer->mutex);
  if (!timer->fired.wait_for(lock, std::chrono::seconds(10), [&] { return timer->done; })) {
    refused(EAGAIN, "the main queue's loop did not start (no thread for it)");
  }
}

}  // namespace sonovel::apple
