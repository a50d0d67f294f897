// The engine's parts, wired together.
#include "music/music.hpp"

#include "music/authorization.hpp"
#include "music/clock.hpp"

namespace sonovel {

Music::Music(Runtime& runtime, MusicService& service, const EngineListener& listener)
    : runtime_(runtime),
      service_(service),
      watch_(runtime, service.player, listener),
      lookup_(service.catalog),
      starts_(runtime, service.player, watch_, lookup_, listener),
      transport_(service.player, starts_) {}

asio::awaitable<AuthorizationStatus> Music::authorize() {
  return requestAuthorization(service_.account);
}

asio::awaitable<bool> Music::canPlayCatalog() {
  return sonovel::canPlayCatalog(service_.account);
}

asio::awaitable<ClockReading> Music::clock() {
  return readClock(runtime_, service_.player, watch_);
}

}  // namespace sonovel
