#pragma once

#include <memory>

namespace sonovel {

// Lets callbacks that may outlive their owner (posted notifications, reports handed back from
// another thread, handles that outlive what they subscribe to) find out whether it is still there.
// A coroutine working for an object is retired by an OwnedTask instead (runtime/owned_task.hpp).
// The owner holds a Liveness; each callback holds a Liveness::Watch, copied freely, and asks it for
// the owner right before touching it. Not thread-safe: the owner is destroyed, and watches are
// asked, on the main thread only.
template <class Owner>
class Liveness {
 public:
  class Watch {
   public:
    Watch() = default;
    // The owner, or null once it is gone.
    Owner* get() const {
      std::shared_ptr<Owner*> token = token_.lock();
      return token ? *token : nullptr;
    }
    explicit operator bool() const { return get() != nullptr; }

   private:
    friend class Liveness;
    explicit Watch(std::weak_ptr<Owner*> token) : token_(std::move(token)) {}
    std::weak_ptr<Owner*> token_;
  };

  explicit Liveness(Owner* owner) : token_(std::make_shared<Owner*>(owner)) {}
  // Watches copied before this ends see the owner gone even if one keeps the token alive.
  ~Liveness() { *token_ = nullptr; }
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  Watch watch() const { return Watch(token_); }

 private:
  std::shared_ptr<Owner*> token_;
};

}  // namespace sonovel
