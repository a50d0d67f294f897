#pragma once

#include "platform/music_service.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::apple {

// Catalog requests, the account, the web API and the history of the system's music service,
// through the C bridge. Not thread-safe; call from the main thread only.

class AppleCatalog final : public Catalog {
 public:
  explicit AppleCatalog(Runtime& runtime) : runtime_(runtime) {}
  asio::awaitable<std::vector<Song>> songs(std::vector<std::string> ids) override;

 private:
  Runtime& runtime_;
};

class AppleAccount final : public Account {
 public:
  explicit AppleAccount(Runtime& runtime) : runtime_(runtime) {}
  AuthorizationStatus currentStatus() const override;
  asio::awaitable<AuthorizationStatus> requestAuthorization() override;
  asio::awaitable<MusicSubscription> currentSubscription() override;

 private:
  Runtime& runtime_;
};

class AppleWebApi final : public WebApi {
 public:
  explicit AppleWebApi(Runtime& runtime) : runtime_(runtime) {}
  asio::awaitable<std::string> data(DataRequest request) override;

 private:
  Runtime& runtime_;
};

class AppleHistory final : public History {
 public:
  explicit AppleHistory(Runtime& runtime) : runtime_(runtime) {}
  asio::awaitable<std::vector<Song>> recentlyPlayedSongs(std::int64_t limit) override;
  asio::awaitable<std::vector<Song>> librarySongsByPlayCount(std::int64_t limit) override;

 private:
  Runtime& runtime_;
};

}  // namespace sonovel::apple
