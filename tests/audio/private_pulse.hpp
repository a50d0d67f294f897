#pragma once

#include <sys/types.h>

#include <string>

namespace sonovel::audio {

// A private PulseAudio for one test: a null sink "testsink" at 48 kHz (its monitor is what the
// recorder hears) and a socket in a fresh folder, no system services. Started by the constructor
// (waits for the socket), stopped by the destructor.
class PrivatePulse {
 public:
  // Whether the pulseaudio program is installed (tests skip without it).
  static bool installed();

  PrivatePulse();
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  // "unix:<folder>/pa.sock", for PULSE_SERVER.
  const std::string& server() const { return server_; }
  // Stops the server now (a test of a server that goes away); the destructor then does nothing.
  void kill();
  // Kills the server at once (SIGKILL), as a crash does: its clients lose their connection.
  void crash();
  // Starts the server again on the same socket (after kill or crash); returns once it takes
  // connections.
  void restart();

 private:
  void start();

  std::string program_;
  std::string folder_;
  std::string server_;
  pid_t pid_ = -1;
};

}  // namespace sonovel::audio
