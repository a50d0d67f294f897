#pragma once

#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sonovel {

// A block of this size or more is large: the agent has glibc map each one on its own (main), and
// work that used as much gives the allocator's free memory back when it ends.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;  // 1 MiB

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
