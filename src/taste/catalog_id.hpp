#pragma once

#include <optional>
#include <string>

#include "platform/music_service.hpp"

namespace sonovel {

// The catalog identifier under which the host can play `song` later: its own id when that is all
// ASCII digits (catalog songs), else the "catalogId" or, failing that, the "purchasedId" of its
// play parameters (library songs), as text; none when neither gives one. Safe from any thread.
std::optional<std::string> catalogId(const Song& song);

}  // namespace sonovel
