// The measurements of a hand-off's start.
#include "music/handoff_fit.hpp"

#include <algorithm>
#include <cassert>

#include "music/tuning.hpp"

namespace sonovel {

StartFit fitStart(const std::vector<Sample>& samples, double seekPosition) {
  assert(!samples.empty());
  const double originMs = samples.front().ms;
  const double n = static_cast<double>(samples.size());
  double sumX = 0;
  double sumY = 0;
  for (const auto& s : samples) {
    sumX += (s.ms - originMs) / 1000;
    sumY += s.position;
  }
  const double meanX = sumX / n;
  const double meanY = sumY / n;
  double sxy = 0;
  double sxx = 0;
  for (const auto& s : samples) {
    const double dx = (s.ms - originMs) / 1000 - meanX;
    sxy += dx * (s.position - meanY);
    sxx += dx * dx;
  }
  const double slope = sxx > 0 ? sxy / sxx : 1.0;
  const double intercept = meanY - slope * meanX;
  const double crossing = (seekPosition - intercept) / std::max(slope, tuning::kMinFitSlope);
  return {originMs + crossing * 1000, slope};
}

bool isNearSeek(double distanceSeconds) {
  return distanceSeconds > tuning::kNearSeekAbove && distanceSeconds < tuning::kNearSeekBelow;
}

double learnHandoffLead(double lead, double measuredSeconds) {
  if (!(measuredSeconds > 0 && measuredSeconds < tuning::kHandoffLeadCap)) return lead;
  return (1 - tuning::kHandoffLeadStep) * lead + tuning::kHandoffLeadStep * measuredSeconds;
}

}  // namespace sonovel
