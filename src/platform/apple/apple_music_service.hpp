#pragma once

#include "platform/apple/apple_catalog.hpp"
#include "platform/apple/apple_player.hpp"
#include "platform/music_service.hpp"
#include "runtime/runtime.hpp"

namespace sonovel::apple {

// The system's music service (MusicKit on macOS) through the C bridge: every part of it, owned
// together. The functions of sonovel_musickit.h must be linked in: the Swift shim on macOS, the
// simulator-backed implementation in the tests.
// Not thread-safe; call from the main thread only.
class AppleMusicService {
 public:
  explicit AppleMusicService(Runtime& runtime)
      : player_(runtime),
        catalog_(runtime),
        account_(runtime),
        webApi_(runtime),
        history_(runtime),
        service_{player_, catalog_, account_, webApi_, history_} {}
  AppleMusicService(const AppleMusicService&) = delete;
  AppleMusicService& operator=(const AppleMusicService&) = delete;

  MusicService& service() { return service_; }

 private:
  ApplePlayer player_;
  AppleCatalog catalog_;
  AppleAccount account_;
  AppleWebApi webApi_;
  AppleHistory history_;
  MusicService service_;
};

}  // namespace sonovel::apple
