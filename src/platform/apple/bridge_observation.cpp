#include "platform/apple/bridge_observation.hpp"

#include <memory>
#include <utility>

namespace sonovel::apple {
namespace {

// The context of one observation. It lives until the subscription is dropped; posted changes
// hold it weakly.
struct Observer {
  Runtime& runtime;
  std::shared_ptr<std::function<void()>> onChange;
};

void changed(void* context) noexcept {
  auto* observer = static_cast<Observer*>(context);
  observer->runtime.post([weak = std::weak_ptr<std::function<void()>>(observer->onChange)] {
    if (auto onChange = weak.lock()) (*onChange)();
  });
}

}  // namespace

Subscription observeBridge(Runtime& runtime, ObserveFunction observe,
                           std::function<void()> onChange) {
  auto* observer =
      new Observer{runtime, std::make_shared<std::function<void()>>(std::move(onChange))};
  const std::uint64_t token = observe(observer, &changed);
  return Subscription([token, observer] {
    sonovel_mk_unobserve(token);
    delete observer;
  });
}

}  // namespace sonovel::apple
