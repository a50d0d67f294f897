#pragma once

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace sonovel::bench {

// The q-quantile (0..1) by nearest rank of the sorted values.
inline double quantile(std::vector<double> values, double q) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline double maximum(const std::vector<double>& values) {
  return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

// A plain text table: a header row, then rows of cells, columns padded to their widest cell.
class Table {
 public:
  explicit Table(std::string title, std::vector<std::string> header)
      : title_(std::move(title)), rows_{std::move(header)} {}
  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void print() const {
    std::vector<std::size_t> width;
    for (const auto& r : rows_) {
      width.resize(std::max(width.size(), r.size()));
      for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], cells(r[i]));
    }
    std::printf("\n== %s ==\n", title_.c_str());
    for (std::size_t n = 0; n < rows_.size(); ++n) {
      std::string line;
      for (std::size_t i = 0; i < rows_[n].size(); ++i) {
        line += rows_[n][i] + std::string(width[i] - cells(rows_[n][i]) + 2, ' ');
      }
      std::printf("%s\n", line.c_str());
      if (n == 0) {
        std::size_t total = 0;
        for (auto w : width) total += w + 2;
        std::printf("%s\n", std::string(total, '-').c_str());
      }
    }
    std::fflush(stdout);
  }

 private:
  // Display width: counts UTF-8 characters, not bytes.
  static std::size_t cells(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }
  std::string title_;
  std::vector<std::vector<std::string>> rows_;
};

inline std::string fmt(double value, int decimals = 1) {
  if (std::isnan(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The CPUs this process may run on, e.g. "1" or "0-1", as a note for table titles.
inline std::string cpuNote() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (!CPU_ISSET(i, &set)) continue;
    if (!cpus.empty()) cpus += ',';
    cpus += std::to_string(i);
  }
  return cpus;
}

}  // namespace sonovel::bench
