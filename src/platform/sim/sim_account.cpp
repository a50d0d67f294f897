#include "platform/sim/sim_account.hpp"

#include "platform/helper_error.hpp"

namespace sonovel::sim {

AuthorizationStatus SimAccount::currentStatus() const {
  return context_.status();
}

asio::awaitable<AuthorizationStatus> SimAccount::requestAuthorization() {
  ++context_.log.authorizationRequests;
  // The user is asked only once; a decided status is answered at once.
  if (currentStatus() != AuthorizationStatus::notDetermined) {
    context_.failIfConfigured(SimOperation::requestAuthorization);
    co_return currentStatus();
  }
  co_await context_.wait(context_.config.authorizeDelay);
  context_.failIfConfigured(SimOperation::requestAuthorization);
  // Two requests in flight: the first answer decides, the second reports it.
  if (!context_.answeredStatus) context_.answeredStatus = context_.config.authorizeAnswer;
  co_return currentStatus();
}

asio::awaitable<MusicSubscription> SimAccount::currentSubscription() {
  ++context_.log.subscriptionRequests;
  co_await context_.wait(context_.config.subscriptionDelay);
  context_.failIfConfigured(SimOperation::currentSubscription);
  switch (context_.config.subscription) {
    case SimSubscription::canPlay:
      co_return MusicSubscription{true};
    case SimSubscription::cannotPlay:
      co_return MusicSubscription{false};
    case SimSubscription::fails:
      break;
  }
  throw HelperError(context_.config.subscriptionFailureText);
}

}  // namespace sonovel::sim
