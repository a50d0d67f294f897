#include "music/backends.hpp"

#ifdef SONOVEL_BRIDGE_BACKENDS
#include "platform/apple/apple_music_service.hpp"
#include "platform/apple/sim_musickit.hpp"
#endif

namespace sonovel::test {
namespace {

// The simulator's own service.
class Direct final : public ServiceFront {
 public:
  explicit Direct(sim::Simulator& sim) : sim_(sim) {}
  MusicService& service() override { return sim_.service(); }

 private:
  sim::Simulator& sim_;
};

#ifdef SONOVEL_BRIDGE_BACKENDS
// The macOS adapters (ApplePlayer and friends) over the simulator-backed C bridge. With
// `oneQueueObject`, the bridge keeps one queue object across new queues, as the platform may
// (whether MusicKit does is not documented).
class Bridge final : public ServiceFront {
 public:
  Bridge(Runtime& runtime, sim::Simulator& sim, bool oneQueueObject)
      : kit_(runtime, sim), apple_(runtime) {
    kit_.oneQueueObject = oneQueueObject;
  }
  MusicService& service() override { return apple_.service(); }

 private:
  SimMusicKit kit_;
  apple::AppleMusicService apple_;
};

Backend bridge(const char* name, bool oneQueueObject) {
  return {name,
          [oneQueueObject](Runtime& runtime, sim::Simulator& sim) -> std::unique_ptr<ServiceFront> {
            return std::make_unique<Bridge>(runtime, sim, oneQueueObject);
          }};
}
#endif

}  // namespace

const std::vector<Backend>& engineBackends() {
  static const std::vector<Backend> backends = {
      {"Sim",
       [](Runtime&, sim::Simulator& sim) -> std::unique_ptr<ServiceFront> {
         return std::make_unique<Direct>(sim);
       }},
#ifdef SONOVEL_BRIDGE_BACKENDS
      bridge("Bridge", false),
      bridge("BridgeOneQueue", true),
#endif
  };
  return backends;
}

}  // namespace sonovel::test
