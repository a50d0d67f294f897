#include "platform/sim/simulator.hpp"

#include <stdexcept>

namespace sonovel {
namespace {

class IdleQueue final : public PlayerQueue {
 public:
  std::optional<QueueEntry> currentEntry() const override { return std::nullopt; }
  Subscription observe(std::function<void()>) override { return {}; }
};

class IdlePlayer final : public Player {
 public:
  PlaybackStatus playbackStatus() const override { return PlaybackStatus::stopped; }
  Subscription observeState(std::function<void()>) override { return {}; }
  std::shared_ptr<PlayerQueue> queue() override { return queue_; }
  void setQueue(std::vector<Song>, const Song&) override {}
  double playbackTime() const override { return 0; }
  void setPlaybackTime(double) override {}
  asio::awaitable<void> prepareToPlay() override { co_return; }
  asio::awaitable<void> play() override { co_return; }
  asio::awaitable<void> skipToNextEntry() override { co_return; }
  asio::awaitable<void> skipToPreviousEntry() override { co_return; }
  void pause() override {}
  void stop() override {}

 private:
  std::shared_ptr<PlayerQueue> queue_ = std::make_shared<IdleQueue>();
};

class EmptyCatalog final : public Catalog {
 public:
  asio::awaitable<std::vector<Song>> songs(std::vector<std::string>) override {
    co_return std::vector<Song>{};
  }
};

class SimAccount final : public Account {
 public:
  explicit SimAccount(AuthorizationStatus status) : status_(status) {}
  AuthorizationStatus currentStatus() const override { return status_; }
  asio::awaitable<AuthorizationStatus> requestAuthorization() override { co_return status_; }
  asio::awaitable<MusicSubscription> currentSubscription() override {
    co_return MusicSubscription{};
  }

 private:
  AuthorizationStatus status_;
};

class EmptyWebApi final : public WebApi {
 public:
  asio::awaitable<std::string> data(DataRequest) override {
    throw std::runtime_error("no web API");
    co_return std::string();
  }
};

class EmptyHistory final : public History {
 public:
  asio::awaitable<std::vector<Song>> recentlyPlayedSongs(std::int64_t) override {
    co_return std::vector<Song>{};
  }
  asio::awaitable<std::vector<Song>> librarySongsByPlayCount(std::int64_t) override {
    co_return std::vector<Song>{};
  }
};

}  // namespace

struct Simulator::Parts {
  explicit Parts(SimConfig c) : config(std::move(c)), account(config.initialStatus) {}
  SimConfig config;
  SimLog log;
  IdlePlayer player;
  EmptyCatalog catalog;
  SimAccount account;
  EmptyWebApi webApi;
  EmptyHistory history;
  MusicService service{player, catalog, account, webApi, history};
};

Simulator::Simulator(Runtime&, SimConfig config)
    : parts_(std::make_unique<Parts>(std::move(config))) {}
Simulator::~Simulator() = default;
MusicService& Simulator::service() {
  return parts_->service;
}
SimConfig& Simulator::config() {
  return parts_->config;
}
const SimLog& Simulator::log() const {
  return parts_->log;
}
std::optional<Song> Simulator::catalogSong(std::string_view) {
  return std::nullopt;
}
double Simulator::truePosition() const {
  return 0;
}
std::optional<SimStart> Simulator::lastStart() const {
  return std::nullopt;
}
void Simulator::setQueueEntries(std::vector<QueueEntry>, std::size_t) {}
void Simulator::setCurrentEntry(std::optional<QueueEntry>) {}
void Simulator::forceReads(std::vector<double>) {}
void Simulator::lateReads(std::vector<std::chrono::nanoseconds>) {}

}  // namespace sonovel
