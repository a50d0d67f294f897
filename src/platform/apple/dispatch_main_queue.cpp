#include "platform/apple/dispatch_main_queue.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>
#include <time.h>

namespace sonovel::apple {
namespace {

// One armed timer: the dispatch source and what it runs once.
struct Timer {
  dispatch_source_t source;
  MainQueue::Function function;
  void* context;
};

void timerFired(void* armed) {
  auto* timer = static_cast<Timer*>(armed);
  // One shot: the source is cancelled and released before the work runs, which may arm again.
  dispatch_source_cancel(timer->source);
  dispatch_release(timer->source);
  MainQueue::Function function = timer->function;
  void* context = timer->context;
  delete timer;
  function(context);
}

}  // namespace

MonoTime DispatchMainQueue::now() const {
  // dispatch_time(DISPATCH_TIME_NOW, ...) counts mach absolute time, which is this clock.
  return MonoTime(static_cast<MonoTime::rep>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)));
}

void DispatchMainQueue::async(Function function, void* context) {
  dispatch_async_f(dispatch_get_main_queue(), context, function);
}

void DispatchMainQueue::after(std::chrono::nanoseconds delay, Function function, void* context) {
  // Strict: the system may not coalesce this timer with others or fire it late to save power;
  // the hand-off watch samples every 2 ms.
  dispatch_source_t source = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_TIMER, 0, DISPATCH_TIMER_STRICT, dispatch_get_main_queue());
  auto* timer = new Timer{source, function, context};
  dispatch_set_context(source, timer);
  dispatch_source_set_event_handler_f(source, &timerFired);
  dispatch_source_set_timer(source, dispatch_time(DISPATCH_TIME_NOW, delay.count()),
                            DISPATCH_TIME_FOREVER, 0);
  dispatch_activate(source);
}

void DispatchMainQueue::background(Function function, void* context) {
  dispatch_async_f(dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), context, function);
}

void DispatchMainQueue::run() {
  CFRunLoopRun();
}

}  // namespace sonovel::apple
