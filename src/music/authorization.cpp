// Authorization and subscription.
#include "music/music.hpp"

namespace sonovel {

std::string authorizationName(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::notDetermined:
      return "notDetermined";
    case AuthorizationStatus::denied:
      return "denied";
    case AuthorizationStatus::restricted:
      return "restricted";
    case AuthorizationStatus::authorized:
      return "authorized";
  }
  return "denied";
}

// {"id":1,"cmd":"status"} -> {"id":1,"ok":true,"result":"notDetermined"}
std::string Music::status() const { return authorizationName(service_.account.currentStatus()); }

// {"id":2,"cmd":"authorize"} -> {"id":2,"ok":true,"result":"authorized"}
asio::awaitable<std::string> Music::authorize() {
  co_return authorizationName(co_await service_.account.requestAuthorization());
}

// {"id":3,"cmd":"canPlayCatalog"} -> {"id":3,"ok":true,"result":true}
asio::awaitable<bool> Music::canPlayCatalog() {
  if (service_.account.currentStatus() != AuthorizationStatus::authorized) co_return false;
  try {
    co_return (co_await service_.account.currentSubscription()).canPlayCatalogContent;
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace sonovel
