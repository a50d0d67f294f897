#pragma once

#include <optional>
#include <string>

namespace sonovel {

// What the player shows now: the answer to "state" and the body of every state event.
struct StateSnapshot {
  bool playing = false;
  double position = 0;               // seconds, never negative and always finite
  double duration = 0;               // seconds; 0 when unknown
  std::optional<std::string> nowId;  // none when the player stands at no song

  bool operator==(const StateSnapshot&) const = default;
};

// The player's position against the wall clock, from several samples.
struct ClockReading {
  double position = 0;  // seconds, at `atMs`
  double atMs = 0;      // wall clock, milliseconds since 1970
  bool playing = false;
  std::optional<std::string> nowId;  // none when the player stands at no song
};

// What one hand-off measured. The confirmation fields are set once the player was seen to start;
// the fit fields once enough samples followed it.
struct HandoffMeasurement {
  double target = 0;  // the position sought, in seconds
  double callMs = 0;  // wall clock right after the seek
  bool armedNow = false;
  std::optional<double> distance;  // target minus the position before; none when not a number
  bool near = false;
  std::optional<double> confirmMs;
  std::optional<double> startedAtMs;
  std::optional<double> slope;
  std::optional<double> lead;  // seconds from the call to the fitted start
};

}  // namespace sonovel
