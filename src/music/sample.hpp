#pragma once

namespace sonovel {

// One reading of the player against the wall clock: the wall clock in milliseconds since 1970 and
// the playback position in seconds, read one right after the other with nothing in between. The
// clock reading reads the wall clock first; the hand-off's watch reads the position first.
struct Sample {
  double ms;
  double position;
};

}  // namespace sonovel
