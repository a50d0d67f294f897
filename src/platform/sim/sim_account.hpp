#pragma once

#include "platform/music_service.hpp"
#include "platform/sim/sim_context.hpp"

namespace sonovel::sim {

// The simulated user's authorization and subscription. Until requestAuthorization() has
// answered, the status is the live `initialStatus` knob (the answer is kept in the context, which
// the catalog, history and web API consult). Not thread-safe; call from the main thread only.
class SimAccount final : public Account {
 public:
  explicit SimAccount(Context& context) : context_(context) {}
  AuthorizationStatus currentStatus() const override;
  asio::awaitable<AuthorizationStatus> requestAuthorization() override;
  asio::awaitable<MusicSubscription> currentSubscription() override;

 private:
  Context& context_;
};

}  // namespace sonovel::sim
