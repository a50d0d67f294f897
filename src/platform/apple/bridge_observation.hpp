#pragma once

#include <cstdint>
#include <functional>

#include "platform/apple/sonovel_musickit.h"
#include "platform/subscription.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::apple {

// Observes through `observe` (sonovel_mk_observe_state or sonovel_mk_observe_queue). Every change
// the bridge reports runs `onChange` through runtime.post, so that it runs inside the main loop;
// a change already posted when the subscription is dropped is not delivered. Dropping the
// subscription unobserves the token.
// Not thread-safe; call from the main thread only.
using ObserveFunction = std::uint64_t (*)(void* context, sonovel_mk_change change);
Subscription observeBridge(Runtime& runtime, ObserveFunction observe,
                           std::function<void()> onChange);

}  // namespace sonovel::apple
