#include "platform/apple/bridge_values.hpp"

#include <nlohmann/json.hpp>

namespace sonovel::apple {

std::string copyText(const sonovel_mk_text& text) {
  if (text.data == nullptr) return {};
  return std::string(text.data, text.size);
}

sonovel_mk_text borrowText(std::string_view value) {
  return {value.data(), value.size()};
}

Song copySong(const sonovel_mk_song& song) {
  Song copy;
  copy.id = copyText(song.id);
  copy.title = copyText(song.title);
  copy.artistName = copyText(song.artist_name);
  if (song.has_duration) copy.duration = song.duration;
  if (song.has_play_count) copy.playCount = song.play_count;
  if (song.play_parameters.data != nullptr) {
    const char* begin = song.play_parameters.data;
    // The service's own encoding of a small record; a text that is not an object is no record.
    // Written again in one spelling (members in order), so that a song is the same value whatever
    // encoder wrote its record.
    const nlohmann::json parsed =
        nlohmann::json::parse(begin, begin + song.play_parameters.size, nullptr, false);
    if (parsed.is_object()) copy.playParameters = parsed.dump();
  }
  return copy;
}

std::vector<Song> copySongs(const sonovel_mk_song* songs, std::size_t count) {
  std::vector<Song> copies;
  copies.reserve(count);
  for (std::size_t i = 0; i < count; ++i) copies.push_back(copySong(songs[i]));
  return copies;
}

std::optional<QueueEntry> copyEntry(std::int32_t kind, const sonovel_mk_song* song,
                                    const sonovel_mk_text& otherKind) {
  switch (kind) {
    case SONOVEL_MK_ENTRY_SONG:
      if (song != nullptr) return QueueEntry{Item{copySong(*song)}};
      return QueueEntry{};
    case SONOVEL_MK_ENTRY_OTHER:
      return QueueEntry{Item{OtherItem{copyText(otherKind)}}};
    case SONOVEL_MK_ENTRY_NO_ITEM:
      return QueueEntry{};
    default:
      return std::nullopt;
  }
}

std::vector<sonovel_mk_text> borrowTexts(const std::vector<std::string>& values) {
  std::vector<sonovel_mk_text> texts;
  texts.reserve(values.size());
  for (const std::string& value : values) texts.push_back(borrowText(value));
  return texts;
}

}  // namespace sonovel::apple
