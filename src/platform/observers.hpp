#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/subscription.hpp"
#include "runtime/runtime.hpp"
#include "support/main_thread.hpp"

namespace sonovel {

// The observers of one notifying object. notify() posts one call per observer to the main
// thread, so a handler never runs inside the code that made the change; an observer whose
// subscription is dropped before its posted call runs is not called. Subscriptions may outlive
// the object. Not thread-safe; call from the main thread only.
class Observers {
 public:
  explicit Observers(Runtime& runtime) : runtime_(runtime) {}

  Subscription add(std::function<void()> onChange) {
    SONOVEL_ASSERT_MAIN_THREAD(runtime_);
    const std::uint64_t key = state_->next++;
    state_->handlers[key] = std::make_shared<std::function<void()>>(std::move(onChange));
    return Subscription([weak = std::weak_ptr<State>(state_), key] {
      if (auto state = weak.lock()) state->handlers.erase(key);
    });
  }

  void notify() {
    SONOVEL_ASSERT_MAIN_THREAD(runtime_);
    for (const auto& [key, handler] : state_->handlers) {
      runtime_.post([weak = std::weak_ptr<std::function<void()>>(handler)] {
        if (auto alive = weak.lock()) (*alive)();
      });
    }
  }

 private:
  struct State {
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> handlers;
  };

  Runtime& runtime_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace sonovel
