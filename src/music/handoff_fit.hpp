#pragma once

#include <vector>

#include "music/sample.hpp"

namespace sonovel {

struct StartFit {
  double startedAtMs;  // wall-clock instant at which the line passes the seek position
  double slope;        // seconds of song per wall-clock second, as fitted
};

// Fits position = intercept + slope * seconds by least squares to `samples` (at least one),
// seconds counted from the first sample, and finds where the line crosses `seekPosition`. All
// samples at one instant give slope 1; a slope below 0.5 is taken as 0.5 for the crossing so
// that a nearly flat line cannot throw the start far away.
StartFit fitStart(const std::vector<Sample>& samples, double seekPosition);

// A seek counts as near when it moves the position by more than kNearSeekAbove and less than
// kNearSeekBelow seconds (tuning.hpp).
bool isNearSeek(double distanceSeconds);

// A hand-off lead moves kHandoffLeadStep of the way towards a measured lead strictly between 0 and
// kHandoffLeadCap seconds; any other measurement leaves it where it is (tuning.hpp).
double learnHandoffLead(double lead, double measuredSeconds);

}  // namespace sonovel
