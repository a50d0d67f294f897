// Authorization and subscription.
#include <exception>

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
  // A status added by a later platform release: the host must not take it as permission.
  return "denied";
}

// {"id":1,"cmd":"status"} -> {"id":1,"ok":true,"result":"notDetermined"}
std::string Music::status() const {
  return authorizationName(service_.account.currentStatus());
}

// {"id":2,"cmd":"authorize"} -> {"id":2,"ok":true,"result":"authorized"}
asio::awaitable<std::string> Music::authorize() {
  AuthorizationStatus answer;
  try {
    answer = co_await service_.account.requestAuthorization();
  } catch (const std::exception&) {
    // The host asks to learn where it stands; a request that could not be made leaves the status
    // as it was, and that is the answer.
    answer = service_.account.currentStatus();
  }
  co_return authorizationName(answer);
}

// {"id":3,"cmd":"canPlayCatalog"} -> {"id":3,"ok":true,"result":true}
asio::awaitable<bool> Music::canPlayCatalog() {
  // Never asks the user: without authorization the subscription is not even looked up.
  if (service_.account.currentStatus() != AuthorizationStatus::authorized) co_return false;
  try {
    const MusicSubscription subscription = co_await service_.account.currentSubscription();
    co_return subscription.canPlayCatalogContent;
  } catch (const std::exception&) {
    // No network or no account: the host only needs to know that playback is not possible.
    co_return false;
  }
}

}  // namespace sonovel
