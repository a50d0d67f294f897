#pragma once

#include <string>
#include <string_view>

namespace sonovel::mpris {

// A D-Bus server address list ("unix:path=/run/bus,guid=0123…;tcp:host=…") without the guid of
// any of its addresses. A client given a guid connects only to the server that has it, and a
// session bus started again has another: the agent, which rejoins the bus whenever it comes back,
// must not hold to the one it first met. Everything else stays as it is.
inline std::string withoutGuid(std::string_view addresses) {
  std::string out;
  out.reserve(addresses.size());
  while (true) {
    const std::size_t semicolon = addresses.find(';');
    const std::string_view address = addresses.substr(0, semicolon);
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) {
      out.append(address);
    } else {
      out.append(address.substr(0, colon + 1));
      std::string_view keys = address.substr(colon + 1);
      bool first = true;
      while (true) {
        const std::size_t comma = keys.find(',');
        const std::string_view pair = keys.substr(0, comma);
        if (!pair.starts_with("guid=")) {
          if (!first) out.push_back(',');
          out.append(pair);
          first = false;
        }
        if (comma == std::string_view::npos) break;
        keys.remove_prefix(comma + 1);
      }
    }
    if (semicolon == std::string_view::npos) break;
    out.push_back(';');
    addresses.remove_prefix(semicolon + 1);
  }
  return out;
}

}  // namespace sonovel::mpris
