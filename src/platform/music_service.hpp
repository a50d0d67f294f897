#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/helper_error.hpp"
#include "platform/subscription.hpp"

// The operations of the music service that the agent uses, and nothing more. Every interface here
// is main-thread only: not thread-safe; call from the main thread only. An operation that waits
// returns an awaitable; a failure is a HelperError whose message() is the service's own description,
// passed to the host unchanged. Change notifications are posted to
// the main thread and run later, never inside the call that caused the change.

namespace sonovel {

// A song of the service: from the catalog, a queue entry, or a taste source.
struct Song {
  std::string id;  // catalog identifier (or a library identifier for library songs)
  std::string title;
  std::string artistName;
  std::optional<double> duration;  // seconds
  std::optional<std::int64_t> playCount;
  // The service's JSON text of the song's play parameters (an object), when it has any. Only the
  // taste reader looks inside, so the text is carried as the service gave it.
  std::optional<std::string> playParameters;

  bool operator==(const Song&) const = default;
};

// A queue item that is not a song (a music video, a station...).
struct OtherItem {
  std::string kind;
  bool operator==(const OtherItem&) const = default;
};

using Item = std::variant<Song, OtherItem>;

struct QueueEntry {
  std::optional<Item> item;
};

enum class PlaybackStatus {
  stopped,
  playing,
  paused,
  interrupted,
  seekingForward,
  seekingBackward
};

// One queue object of the player. A new object replaces it whenever the player's queue is set.
class PlayerQueue {
 public:
  virtual ~PlayerQueue() = default;
  virtual std::optional<QueueEntry> currentEntry() const = 0;
  // Calls `onChange` (posted) on every change of this queue object, such as its current entry.
  virtual Subscription observe(std::function<void()> onChange) = 0;
};

// How late a player of this kind typically starts, in seconds: the values the engine's learned start
// leads begin from at every start of the agent, before the first start has taught it better.
// `startLead`: from the call that starts a song to audible playback; `leadNear` and `leadFar`: from
// a seek near the current position (within the player's buffer) or far from it to playback at the
// new position. The defaults suit a streaming service whose far seek fetches new audio.
struct StartLeads {
  double startLead = 0.25;
  double leadNear = 0.05;
  double leadFar = 0.9;
  bool operator==(const StartLeads&) const = default;
};

// The one player of the process.
class Player {
 public:
  virtual ~Player() = default;

  // The start delays this player typically shows (see StartLeads).
  virtual StartLeads typicalStartLeads() const { return {}; }

  virtual PlaybackStatus playbackStatus() const = 0;
  // Calls `onChange` (posted) on every change of the player's state.
  virtual Subscription observeState(std::function<void()> onChange) = 0;

  // The queue object the player holds now; never null (a player that was never given songs holds
  // an empty queue object, whose current entry is none).
  virtual std::shared_ptr<PlayerQueue> queue() = 0;
  // Replaces the queue with `songs` standing at the first entry whose id equals `startingAt.id`;
  // the player is then not playing. Installs a new queue object.
  virtual void setQueue(std::vector<Song> songs, const Song& startingAt) = 0;

  // Position in the current entry, seconds; setting it is a seek and acts at once.
  virtual double playbackTime() const = 0;
  virtual void setPlaybackTime(double seconds) = 0;

  virtual asio::awaitable<void> prepareToPlay() = 0;
  virtual asio::awaitable<void> play() = 0;
  virtual asio::awaitable<void> skipToNextEntry() = 0;
  virtual asio::awaitable<void> skipToPreviousEntry() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
};

// Catalog resource requests for songs.
class Catalog {
 public:
  // The service takes at most this many identifiers in one request.
  static constexpr std::size_t kMaxIdsPerRequest = 100;

  virtual ~Catalog() = default;
  // One request for songs whose id matches one of `ids` (at most kMaxIdsPerRequest); the songs
  // found, in any order.
  virtual asio::awaitable<std::vector<Song>> songs(std::vector<std::string> ids) = 0;
};

enum class AuthorizationStatus : int { notDetermined, denied, restricted, authorized };

struct MusicSubscription {
  bool canPlayCatalogContent = false;
};

// The user's authorization and subscription.
class Account {
 public:
  virtual ~Account() = default;
  // At once, without asking the user. May be a value outside the four named ones.
  virtual AuthorizationStatus currentStatus() const = 0;
  // Asks the user if they have not been asked yet; answers the resulting status.
  virtual asio::awaitable<AuthorizationStatus> requestAuthorization() = 0;
  virtual asio::awaitable<MusicSubscription> currentSubscription() = 0;
};

// A request to the Apple Music web API; the service signs it for the user.
struct DataRequest {
  std::string path;   // "/v1/me/history/heavy-rotation"
  std::string query;  // "limit=10"
  std::chrono::seconds timeout{60};
};

class WebApi {
 public:
  virtual ~WebApi() = default;
  // The response body.
  virtual asio::awaitable<std::string> data(DataRequest request) = 0;
};

// The user's listening history and library.
class History {
 public:
  virtual ~History() = default;
  virtual asio::awaitable<std::vector<Song>> recentlyPlayedSongs(std::int64_t limit) = 0;
  // Library songs sorted by play count, highest first.
  virtual asio::awaitable<std::vector<Song>> librarySongsByPlayCount(std::int64_t limit) = 0;
};

// The music service as the engine sees it.
struct MusicService {
  Player& player;
  Catalog& catalog;
  Account& account;
  WebApi& webApi;
  History& history;
};

}  // namespace sonovel
