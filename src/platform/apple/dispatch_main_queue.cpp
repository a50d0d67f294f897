#include "platform/apple/dispatch_main_queue.hpp"

#include "platform/apple/dispatch_start.hpp"
#include "platform/apple/libdispatch.hpp"

#include <time.h>

#include <memory>
#include <new>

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

}  // namespace

DispatchMainQueue::DispatchMainQueue() {
#ifndef __APPLE__
  markMainQueue();
#endif
  startDispatch();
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
  // Strict with no leeway: the system makes a best effort to keep to the leeway given (none),
  // rather than its larger default, though a minimal leeway still applies; nothing promises it
  // never fires late (the probe's timer2ms lines measure it). The hand-off watch samples every
  // 2 ms, and MainQueueRuntime re-arms a timer that fires early.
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
