#pragma once

namespace sonovel {

// One reading of the player against the wall clock: the wall clock first, in milliseconds since
// 1970, and the playback position read right after it, in seconds.
struct Sample {
  double ms;
  double position;
};

}  // namespace sonovel
