#include "platform/apple/dispatch_main_queue.hpp"

// libdispatch's headers test for features only clang announces; gcc, which builds the Linux
// composition, has none of them (and no blocks: only the *_f functions are used here).
#ifndef __has_feature
#define __has_feature(feature) 0
#endif
#ifndef __has_extension
#define __has_extension(extension) 0
#endif
#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#include <pthread.h>
#endif

namespace sonovel::apple {
namespace {

// One armed timer: the dispatch source and what it runs once.
struct ArmedTimer {
  dispatch_source_t source;
  MainQueue::Function function;
  void* context;
};

// Cancels and releases the timer's source: its handler never runs after this (both run on the
// main queue, and libdispatch calls no handler of a cancelled source).
void release(ArmedTimer* timer) {
  dispatch_source_cancel(timer->source);
  dispatch_release(timer->source);
  delete timer;
}

void timerFired(void* armed) {
  auto* timer = static_cast<ArmedTimer*>(armed);
  // One shot: the source is let go before the work runs, which may arm again.
  MainQueue::Function function = timer->function;
  void* context = timer->context;
  release(timer);
  function(context);
}

#ifndef __APPLE__
// Marks the main queue, so that code can tell it runs there: once the main thread has parked in
// dispatch_main(), libdispatch on Linux serves the main queue from a thread of its pool.
char mainQueueKey;

void markMainQueue() {
  static const bool marked = [] {
    dispatch_queue_set_specific(dispatch_get_main_queue(), &mainQueueKey, &mainQueueKey, nullptr);
    return true;
  }();
  (void)marked;
}
#endif

// What libdispatch needs for its timers and the main queue, made the first time they are used:
// on Linux an epoll descriptor, an eventfd and a timerfd, and an eventfd that wakes the main queue;
// on macOS a kqueue; and two threads, its manager and a worker.
#ifdef __APPLE__
constexpr int kLoopDescriptors = 1;
#else
constexpr int kLoopDescriptors = 4;
#endif

void nothing(void*) {}
constexpr int kLoopThreads = 2;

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
  std::unique_ptr<std::shared_ptr<FirstTimer>> timer(static_cast<std::shared_ptr<FirstTimer>*>(context));
  {
    std::lock_guard lock((*timer)->mutex);
    (*timer)->done = true;
  }
  (*timer)->fired.notify_all();
}

// libdispatch crashes when the system refuses a descriptor of its event loop, tries again for
// ever when it refuses a thread, and leaves every timer silent without its timerfd. So all of them
// are had at start-up, before anything else holds descriptors or threads: room for them checked,
// then a first block for the main queue and one timer on a global queue armed and waited for (at
// most 10 s). Throws std::system_error
// when the system refuses.
void startTheLoop() {
  checkRoomForDescriptors(kLoopDescriptors);
  checkRoomForThreads(kLoopThreads);
  // The main queue's first block makes its wake-up; it runs once the queue runs.
  dispatch_async_f(dispatch_get_main_queue(), nullptr, &nothing);
  auto timer = std::make_shared<FirstTimer>();
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 1'000'000),
                   dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   new std::shared_ptr<FirstTimer>(timer), &firstTimerFired);
  std::unique_lock lock(timer->mutex);
  if (!timer->fired.wait_for(lock, std::chrono::seconds(10), [&] { return timer->done; })) {
    refused(EAGAIN, "the main queue's loop did not start (no thread for it)");
  }
}

}  // namespace

DispatchMainQueue::DispatchMainQueue() {
#ifndef __APPLE__
  markMainQueue();
#endif
  startTheLoop();
}

MonoTime DispatchMainQueue::now() const {
#ifdef __APPLE__
  // dispatch_time(DISPATCH_TIME_NOW, ...) counts mach absolute time, which is this clock.
  return MonoTime(static_cast<MonoTime::rep>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)));
#else
  // libdispatch on Linux counts dispatch_time(DISPATCH_TIME_NOW, ...) on the monotonic clock.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return MonoTime(static_cast<MonoTime::rep>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
#endif
}

void DispatchMainQueue::async(Function function, void* context) {
  dispatch_async_f(dispatch_get_main_queue(), context, function);
}

MainQueue::Timer DispatchMainQueue::after(std::chrono::nanoseconds delay, Function function,
                                          void* context) {
  // Strict: the system may not coalesce this timer with others or fire it late to save power;
  // the hand-off watch samples every 2 ms.
  // Memory refused, for our record or the source, throws std::bad_alloc before anything is armed.
  auto timer = std::make_unique<ArmedTimer>(ArmedTimer{nullptr, function, context});
  dispatch_source_t source = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_TIMER, 0, DISPATCH_TIMER_STRICT, dispatch_get_main_queue());
  if (source == nullptr) throw std::bad_alloc();
  timer->source = source;
  dispatch_set_context(source, timer.get());
  dispatch_source_set_event_handler_f(source, &timerFired);
  dispatch_source_set_timer(source, dispatch_time(DISPATCH_TIME_NOW, delay.count()),
                            DISPATCH_TIME_FOREVER, 0);
  dispatch_activate(source);
  return timer.release();
}

void DispatchMainQueue::withdraw(Timer timer) {
  release(static_cast<ArmedTimer*>(timer));
}

void DispatchMainQueue::background(Function function, void* context) {
#ifdef __APPLE__
  dispatch_async_f(dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), context, function);
#else
  // libdispatch on Linux names no QoS classes; this priority is the one utility maps to.
  dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), context, function);
#endif
}

void DispatchMainQueue::run() {
#ifdef __APPLE__
  // Not dispatch_main(): MediaPlayer and AppKit post to the main run loop, which only runs while
  // the main thread runs it; the main queue is one of its sources, so this serves both.
  CFRunLoopRun();
#else
  // No framework posts to a run loop here: the main thread parks, and libdispatch serves the main
  // queue from then on.
  dispatch_main();
#endif
}

bool DispatchMainQueue::isCurrent() const {
#ifdef __APPLE__
  // The main dispatch queue runs on the process's main thread only.
  return pthread_main_np() != 0;
#else
  return dispatch_get_specific(&mainQueueKey) == &mainQueueKey;
#endif
}

}  // namespace sonovel::apple
