#pragma once

#include <optional>

#include "music/readings.hpp"

namespace sonovel {

// A media key or control the system passed on, for the host to act upon.
enum class RemoteAction { toggle, play, pause, next, previous, seek };

// Where the engine (playback and Now Playing) reports what happened; the protocol layer turns
// each report into an event line. Every method may be called from any thread (the system's
// remote commands arrive on threads of its own), so an implementation must be safe from any
// thread; the base ignores every report. A listener outlives every engine object given it.
class EngineListener {
 public:
  virtual ~EngineListener() = default;
  // The player's state changed, or a forced report was asked for.
  virtual void stateChanged(const StateSnapshot&) const {}
  // A hand-off's start was confirmed: the player stood at `target` at wall-clock `atMs`.
  virtual void started(double /*atMs*/, double /*target*/) const {}
  // The system asked for `action`; `position` (seconds) comes with `seek` only.
  virtual void remote(RemoteAction /*action*/, std::optional<double> /*position*/) const {}
};

}  // namespace sonovel
