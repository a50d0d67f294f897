#include "platform/sim/sim_catalog.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/helper_error.hpp"

namespace sonovel::sim {

std::optional<Song> catalogSong(std::string_view id) {
  // 18 digits always fit an unsigned 64-bit number.
  if (id.empty() || id.size() > 18) return std::nullopt;
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (char c : id) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  Song song;
  song.id = std::to_string(number);
  song.title = "Song " + song.id;
  song.artistName = "Artist " + std::to_string(number % 10);
  if (number % 1000 != 0) song.duration = 120.0 + static_cast<double>(number % 181);
  song.playParameters = nlohmann::json{{"id", song.id}, {"kind", "song"}}.dump();
  return song;
}

std::optional<Song> SimCatalog::lookUp(std::string_view id) const {
  const SimConfig& config = context_.config;
  const auto added = [&](std::string_view wanted) -> const Song* {
    const auto found = std::find_if(config.addedSongs.begin(), config.addedSongs.end(),
                                    [&](const Song& song) { return song.id == wanted; });
    return found == config.addedSongs.end() ? nullptr : &*found;
  };
  if (const Song* song = added(id)) return *song;
  auto song = catalogSong(id);
  if (!song) return std::nullopt;
  // "042" asks for the song "42", which an added song may have replaced.
  if (const Song* replacement = added(song->id)) return *replacement;
  if (config.removedSongs.contains(song->id)) return std::nullopt;
  return song;
}

asio::awaitable<std::vector<Song>> SimCatalog::songs(std::vector<std::string> ids) {
  context_.record(context_.log.catalogRequests, ids);
  co_await context_.wait(context_.config.catalogDelay);
  context_.failIfRefused();
  context_.failIfConfigured(SimOperation::catalog);
  if (ids.size() > kMaxIdsPerRequest) {
    throw HelperError("A catalog request can ask for at most " +
                       std::to_string(kMaxIdsPerRequest) + " identifiers.");
  }
  std::vector<Song> found;
  for (const auto& id : ids) {
    auto song = lookUp(id);
    if (!song) continue;
    // The catalog answers each song once, however many of the asked texts name it.
    const bool seen = std::any_of(found.begin(), found.end(),
                                  [&](const Song& other) { return other.id == song->id; });
    if (!seen) found.push_back(std::move(*song));
  }
  co_return found;
}

}  // namespace sonovel::sim
