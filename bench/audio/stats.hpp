#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace sonovel::audio {

// The q-quantile (0..1) of `values`, nearest rank; NaN when there are none.
inline double quantile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

inline std::vector<double> absolute(std::vector<double> values) {
  for (auto& v : values) v = std::abs(v);
  return values;
}

}  // namespace sonovel::audio
