#include "platform/sim/sim_history.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/helper_error.hpp"
#include "platform/sim/sim_catalog.hpp"

namespace sonovel::sim {
namespace {

constexpr const char* kHeavyRotationPath = "/v1/me/history/heavy-rotation";

// A library identifier in the service's style ("i." and 14 letters and digits), derived from
// `n` so that it is the same on every run.
std::string libraryId(std::uint64_t n) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::uint64_t x = n * 0x9e3779b97f4a7c15ULL + 0x632be59bd9b4e019ULL;
  std::string id = "i.";
  for (int i = 0; i < 14; ++i) {
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ULL;
    id += kAlphabet[x % 62];
  }
  return id;
}

std::vector<Song> firstOf(std::vector<Song> songs, std::int64_t limit) {
  const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(0, limit));
  if (songs.size() > keep) songs.resize(keep);
  return songs;
}

}  // namespace

std::string defaultHeavyRotationBody() {
  // Mostly albums, as the service answers, with the shapes a reader must cope with: library
  // albums (no catalog id), playlists and stations, an album without an artist name and one
  // whose name is not text.
  const nlohmann::json body = {
      {"data",
       nlohmann::json::array({
           {{"id", "1500000001"},
            {"type", "albums"},
            {"attributes", {{"name", "Album 1"}, {"artistName", "Artist 1"}}}},
           {{"id", "l.AbC123xyz"},
            {"type", "library-albums"},
            {"attributes", {{"name", "Home Tapes"}, {"artistName", "Artist 3"}}}},
           {{"id", "pl.u-Zx81Lm"},
            {"type", "playlists"},
            {"attributes", {{"name", "Weekend Mix"}, {"curatorName", "Artist 5"}}}},
           {{"id", "1500000002"},
            {"type", "albums"},
            {"attributes", {{"name", "Album 2"}, {"artistName", "Artist 1"}}}},
           {{"id", "1500000003"}, {"type", "albums"}, {"attributes", {{"name", "Untitled"}}}},
           {{"id", "1500000004"},
            {"type", "albums"},
            {"attributes", {{"name", 1999}, {"artistName", "Artist 4"}}}},
           {{"id", "ra.978194965"},
            {"type", "stations"},
            {"attributes", {{"name", "Artist 7 Radio"}}}},
           {{"id", "l.QrS456uvw"},
            {"type", "library-albums"},
            {"attributes", {{"name", "Live Takes"}, {"artistName", "Artist 1"}}}},
           {{"id", "1500000005"},
            {"type", "albums"},
            {"attributes", {{"name", "Album 5"}, {"artistName", "Artist 2"}}}},
           {{"id", "1500000006"},
            {"type", "albums"},
            {"attributes", {{"name", "Album 6"}, {"artistName", "Artist 3"}}}},
       })},
      {"meta", {{"total", 10}}},
  };
  return body.dump();
}

std::vector<Song> recentlyPlayedSongs(int count) {
  // Catalog songs with the artists unevenly spread, as listening is: "Artist 7" comes back most,
  // then "Artist 2".
  static constexpr int kArtists[] = {7, 2, 7, 3, 2, 7, 1, 4, 7, 2};
  std::vector<Song> songs;
  for (int i = 0; i < count; ++i) {
    const int number = 1000 + 10 * i + kArtists[i % 10];
    songs.push_back(*catalogSong(std::to_string(number)));
  }
  return songs;
}

std::vector<Song> librarySongs(int count) {
  std::vector<Song> songs;
  for (int i = 0; i < count; ++i) {
    Song song;
    // Squares spread the artists unevenly, as real libraries are.
    song.artistName = "Artist " + std::to_string((i * i + 3) % 11 % 10);
    song.title = "Library Song " + std::to_string(i + 1);
    song.duration = 150.0 + i % 120;
    if (i % 23 != 22) song.playCount = 4 * count - 3 * i - i % 7;
    const std::string catalogId = std::to_string(1200000000 + i);
    nlohmann::json parameters;
    switch (i % 6) {
      case 0:  // a song added from the catalog keeps its catalog identifier
        song.id = catalogId;
        parameters = nlohmann::json{{"id", catalogId}, {"kind", "song"}};
        break;
      case 1:
        song.id = libraryId(i);
        parameters = nlohmann::json{
            {"id", song.id}, {"kind", "song"}, {"isLibrary", true}, {"catalogId", catalogId}};
        break;
      case 2:
        song.id = libraryId(i);
        parameters = nlohmann::json{
            {"id", song.id}, {"kind", "song"}, {"isLibrary", true}, {"catalogId", 1200000000 + i}};
        break;
      case 3:  // bought, not in the catalog any more
        song.id = libraryId(i);
        parameters = nlohmann::json{
            {"id", song.id}, {"kind", "song"}, {"isLibrary", true}, {"purchasedId", catalogId}};
        break;
      case 4:
        song.id = libraryId(i);
        parameters = nlohmann::json{{"id", song.id},
                                    {"kind", "song"},
                                    {"isLibrary", true},
                                    {"catalogId", ""},
                                    {"purchasedId", 1200000000 + i}};
        break;
      default:  // uploaded by the user: no catalog identifier at all
        song.id = libraryId(i);
        parameters = nlohmann::json{{"id", song.id}, {"kind", "song"}, {"isLibrary", true}};
        break;
    }
    song.playParameters = parameters.dump();
    songs.push_back(std::move(song));
  }
  std::stable_sort(songs.begin(), songs.end(), [](const Song& a, const Song& b) {
    return a.playCount.value_or(-1) > b.playCount.value_or(-1);
  });
  return songs;
}

asio::awaitable<std::string> SimWebApi::data(DataRequest request) {
  context_.record(context_.log.dataRequests, request);
  const auto delay = context_.draw(context_.config.webApiDelay);
  if (delay > request.timeout) {
    co_await context_.runtime.sleepFor(request.timeout);
    throw HelperError("The request timed out.");
  }
  co_await context_.runtime.sleepFor(delay);
  context_.failIfRefused();
  context_.failIfConfigured(SimOperation::webApi);
  if (request.path != kHeavyRotationPath) throw HelperError("Not Found (404)");
  co_return context_.config.heavyRotationBody.value_or(defaultHeavyRotationBody());
}

asio::awaitable<std::vector<Song>> SimHistory::recentlyPlayedSongs(std::int64_t limit) {
  context_.record(context_.log.recentlyPlayedLimits, limit);
  co_await context_.wait(context_.config.historyDelay);
  context_.failIfRefused();
  context_.failIfConfigured(SimOperation::recentlyPlayed);
  co_return firstOf(sim::recentlyPlayedSongs(context_.config.recentlyPlayedCount), limit);
}

asio::awaitable<std::vector<Song>> SimHistory::librarySongsByPlayCount(std::int64_t limit) {
  context_.record(context_.log.libraryLimits, limit);
  co_await context_.wait(context_.config.historyDelay);
  context_.failIfRefused();
  context_.failIfConfigured(SimOperation::library);
  co_return firstOf(librarySongs(context_.config.librarySongCount), limit);
}

}  // namespace sonovel::sim
