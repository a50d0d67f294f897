// Confirmation of a hand-off's start from sampled player positions.
#include "music/start_watch.hpp"

#include "music/tuning.hpp"

namespace sonovel {

std::optional<double> StartWatch::add(Sample sample) {
  if (confirmMs_) {
    confirmation_.push_back(sample);
    return std::nullopt;
  }
  // Until the player has moved 2 ms past the seek position nothing counts.
  if (!(sample.position > seekPosition_ + tuning::kPastSeek)) return std::nullopt;
  // A position that did not advance means the player stalled; only samples after it count.
  if (!start_.empty() && sample.position - start_.back().position < tuning::kStallStep) {
    start_.clear();
  }
  start_.push_back(sample);
  const Sample& first = start_.front();
  if (start_.size() < tuning::kStartSamples || sample.ms - first.ms < tuning::kStartSpanMs) {
    return std::nullopt;
  }
  const double rate = (sample.position - first.position) / ((sample.ms - first.ms) / 1000);
  if (!(rate > tuning::kMinStartRate && rate < tuning::kMaxStartRate)) return std::nullopt;
  confirmMs_ = sample.ms;
  confirmation_ = start_;
  return sample.ms - (sample.position - seekPosition_) * 1000;
}

}  // namespace sonovel
