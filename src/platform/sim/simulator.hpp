#pragma once

#include <memory>

#include "platform/music_service.hpp"
#include "runtime/runtime.hpp"

namespace sonovel {

// Knobs of the simulated Apple Music. The defaults are the documented behaviour of the binary.
struct SimConfig {
  AuthorizationStatus initialStatus = AuthorizationStatus::notDetermined;
};

// The stand-in for the music service where the real one does not exist: player, catalog,
// account, web API, history and library. Runs on the given runtime's clock.
// Not thread-safe; call from the main thread only.
class Simulator {
 public:
  explicit Simulator(Runtime& runtime, SimConfig config = {});
  ~Simulator();
  MusicService& service();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace sonovel
