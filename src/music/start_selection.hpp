#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/music_service.hpp"

namespace sonovel {

class SongLookup;

// The texts of the refusals of a start, made before the player is asked for anything. A start's
// other failures are the platform's own, passed on unchanged.
// No identifier that is not empty.
inline constexpr const char* kNoSongs = "曲がありません";
// The start identifier was not found in the catalog.
inline constexpr const char* kStartSongNotFound = "始めの曲が Apple Music に見つかりません";

// What a start puts into the player: the songs in queue order and the song to stand at.
struct StartSelection {
  std::vector<Song> songList;
  Song startSong;
};

// `ids` without its empty texts; order and duplicates kept.
std::vector<std::string> cleanIds(const std::vector<std::string>& ids);

// The identifier of the song a start stands at, the one definition for the immediate play, the
// armed start and the hand-off: `ids[startIndex]` when the index is valid, else the first
// non-empty text of `ids`; none when that is empty or there is none.
std::optional<std::string> startSongId(const std::vector<std::string>& ids,
                                       std::int64_t startIndex);

// Picks the queue and the start song (startSongId) from the songs the lookup found. Throws
// HelperError(kStartSongNotFound) when there is no start identifier or the lookup did not find
// it.
StartSelection chooseStart(const std::vector<std::string>& ids, std::int64_t startIndex,
                           const std::vector<std::string>& clean,
                           const std::unordered_map<std::string, Song>& found);

// Resolves `ids` through `lookup` and chooses the start. Throws HelperError(kNoSongs)
// before any lookup when `ids` holds no non-empty text; passes a lookup failure on unchanged.
asio::awaitable<StartSelection> selectStart(SongLookup& lookup, std::vector<std::string> ids,
                                            std::int64_t startIndex);

}  // namespace sonovel
