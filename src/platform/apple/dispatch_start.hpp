#pragma once

namespace sonovel::apple {

// Has libdispatch make, now, what its timers and the main queue need. libdispatch makes them the
// first time they are used and crashes when the system refuses a descriptor of its event loop,
// tries again for ever when it refuses a thread, and leaves every timer silent without its
// timerfd; so they are had at start-up, before anything else holds descriptors or threads: room
// for them checked, then a first block for the main queue and one timer on a global queue armed
// and waited for (at most 10 s). Throws std::system_error, saying which, when the system refuses.
// Call once, on the main thread, first.
void startDispatch();

}  // namespace sonovel::apple
