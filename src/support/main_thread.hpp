#pragma once

#include <cassert>

// Asserts that the caller runs on the main thread of `runtime` (a sonovel::Runtime), where all of
// the agent's state lives. Checked in debug and sanitizer builds; compiles away when NDEBUG is set.
#ifdef NDEBUG
#define SONOVEL_ASSERT_MAIN_THREAD(runtime) static_cast<void>(0)
#else
#define SONOVEL_ASSERT_MAIN_THREAD(runtime) \
  assert((runtime).isMainThread() && "main-thread-only code called from another thread")
#endif
