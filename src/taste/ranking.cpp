// Ranking the artists of the taste entries by how often they occur.
#include "taste/ranking.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace sonovel {

std::vector<std::string> rankArtists(const std::vector<TasteEntry>& entries) {
  std::unordered_map<std::string, std::int64_t> counts;
  std::vector<std::string> firstSeen;
  for (const TasteEntry& entry : entries) {
    const std::string& name = entry.artist;
    if (name.empty()) continue;
    auto [counted, isNew] = counts.try_emplace(name, 0);
    if (isNew) firstSeen.push_back(name);
    ++counted->second;
  }
  // A stable sort keeps first-seen order between equal counts.
  std::stable_sort(firstSeen.begin(), firstSeen.end(),
                   [&counts](const std::string& a, const std::string& b) {
                     return counts.at(a) > counts.at(b);
                   });
  return firstSeen;
}

}  // namespace sonovel
