// Stand-in for the Darwin extensions of the C library the probe uses (probe_media.mm) and glibc
// lacks: pthread_main_np (pthread.h) and clock_gettime_nsec_np with CLOCK_UPTIME_RAW (time.h).
// No Apple reference page documents them; they are declared as their manual pages give them. The
// check force-includes this file, so that the sources include only the system's own headers.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero on the process's main thread.
int pthread_main_np(void);

// The uptime clock mach_absolute_time counts (it stops while the system sleeps); a value of its
// own, distinct from Linux's clocks.
#define CLOCK_UPTIME_RAW ((clockid_t)8)
uint64_t clock_gettime_nsec_np(clockid_t clock_id);

#ifdef __cplusplus
}
#endif
