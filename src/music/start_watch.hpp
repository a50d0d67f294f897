#pragma once

#include <optional>
#include <vector>

#include "music/sample.hpp"
#include "music/tuning.hpp"

namespace sonovel {

// Decides from the positions sampled after play() when the player really started. The player has
// started once kStartSamples consecutive samples past the seek position span kStartSpanMs or more
// and advance at a plausible rate (between kMinStartRate and kMaxStartRate times real time); a
// stalled position restarts the count (tuning.hpp). After that every sample is kept for the fit of
// the start time.
// Not thread-safe; call from the main thread only.
class StartWatch {
 public:
  explicit StartWatch(double seekPosition) : seekPosition_(seekPosition) {}

  // Takes the sample of one pass. Returns the estimated wall-clock instant at which the player
  // was at the seek position when this sample confirmed the start, else nothing.
  std::optional<double> add(Sample sample);

  bool confirmed() const { return confirmMs_.has_value(); }
  // The time of the confirming sample.
  std::optional<double> confirmMs() const { return confirmMs_; }
  // The start samples that confirmed the start followed by every later sample.
  const std::vector<Sample>& confirmationSamples() const { return confirmation_; }
  // Whether the watch has collected enough after the confirmation, at sample time `ms`.
  bool enough(double ms) const { return confirmMs_ && ms - *confirmMs_ > tuning::kConfirmationMs; }

 private:
  double seekPosition_;
  std::vector<Sample> start_;
  std::vector<Sample> confirmation_;
  std::optional<double> confirmMs_;
};

}  // namespace sonovel
