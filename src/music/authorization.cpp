// Authorization and subscription.
#include "music/authorization.hpp"

#include <exception>

namespace sonovel {

asio::awaitable<AuthorizationStatus> requestAuthorization(Account& account) {
  try {
    co_return co_await account.requestAuthorization();
  } catch (const std::exception&) {
    // The host asks to learn where it stands; a request that could not be made leaves the status
    // as it was, and that is the answer.
  }
  co_return account.currentStatus();
}

asio::awaitable<bool> canPlayCatalog(Account& account) {
  if (account.currentStatus() != AuthorizationStatus::authorized) co_return false;
  try {
    const MusicSubscription subscription = co_await account.currentSubscription();
    co_return subscription.canPlayCatalogContent;
  } catch (const std::exception&) {
    // No network or no account: the host only needs to know that playback is not possible.
    co_return false;
  }
}

}  // namespace sonovel
