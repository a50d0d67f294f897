#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sonovel {

// Gives the memory the allocator holds free back to the system, in every arena, also from the
// middle of the heap. glibc keeps what a burst freed for later use; elsewhere (macOS's allocator
// returns it by itself) this does nothing. Takes a few milliseconds on a large heap: call it off
// the main thread. Safe from any thread.
inline void returnFreeMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace sonovel
