#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace sonovel::mpris {

// The artwork's address as the session bus shows it (mpris:artUrl, which any client of the bus
// reads): without the user information (`user:password@`) of its authority, which only the
// download needs. An address without an authority ("scheme://") is shown as it is.
inline std::string artUrlForBus(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") {
    return std::string(url);
  }
  const std::size_t begin = colon + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
  const std::size_t at = url.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string shown(url.substr(0, begin));
  shown.append(url.substr(begin + at + 1));
  return shown;
}

}  // namespace sonovel::mpris
