// The start selection shared by the immediate play and the armed start.
#include "music/start_selection.hpp"

#include "music/song_lookup.hpp"
#include "platform/helper_error.hpp"

namespace sonovel {

std::vector<std::string> cleanIds(const std::vector<std::string>& ids) {
  std::vector<std::string> clean;
  for (const auto& id : ids) {
    if (!id.empty()) clean.push_back(id);
  }
  return clean;
}

std::optional<std::string> startSongId(const std::vector<std::string>& ids,
                                       std::int64_t startIndex) {
  if (startIndex >= 0 && static_cast<std::uint64_t>(startIndex) < ids.size()) {
    const std::string& id = ids[static_cast<std::size_t>(startIndex)];
    if (id.empty()) return std::nullopt;
    return id;
  }
  for (const auto& id : ids) {
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

StartSelection chooseStart(const std::vector<std::string>& ids, std::int64_t startIndex,
                           const std::vector<std::string>& clean,
                           const std::unordered_map<std::string, Song>& found) {
  const std::optional<std::string> startId = startSongId(ids, startIndex);
  const auto start = startId ? found.find(*startId) : found.end();
  if (start == found.end()) throw HelperError(kStartSongNotFound);
  StartSelection selection{{}, start->second};
  for (const auto& id : clean) {
    if (auto song = found.find(id); song != found.end()) selection.songList.push_back(song->second);
  }
  return selection;
}

asio::awaitable<StartSelection> selectStart(SongLookup& lookup, std::vector<std::string> ids,
                                            std::int64_t startIndex) {
  std::vector<std::string> clean = cleanIds(ids);
  if (clean.empty()) throw HelperError(kNoSongs);
  const auto found = co_await lookup.songs(clean);
  co_return chooseStart(ids, startIndex, clean, found);
}

}  // namespace sonovel
