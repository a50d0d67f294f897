#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apple/sonovel_musickit.h"
#include "platform/music_service.hpp"

namespace sonovel::apple {

// Conversions between the C bridge's borrowed values and the agent's own. Every function copies:
// nothing returned points into the bridge's memory.

// A borrowed text as a string (an absent text gives the empty string).
std::string copyText(const sonovel_mk_text& text);
// A text that borrows `value`; valid while `value` lives unchanged.
sonovel_mk_text borrowText(std::string_view value);
// A song of the bridge as the agent's song; play parameters that are not a JSON object are none.
Song copySong(const sonovel_mk_song& song);
std::vector<Song> copySongs(const sonovel_mk_song* songs, std::size_t count);
// What the visitor of the current entry was shown, as a queue entry (none: no current entry).
std::optional<QueueEntry> copyEntry(std::int32_t kind, const sonovel_mk_song* song,
                                    const sonovel_mk_text& otherKind);
// Texts that borrow `values`, for a call that takes a list of texts.
std::vector<sonovel_mk_text> borrowTexts(const std::vector<std::string>& values);

}  // namespace sonovel::apple
