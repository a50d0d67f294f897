#pragma once

#include <memory>
#include <string>

#include "platform/gst/audio_backend.hpp"

namespace sonovel::gst {

// The module's path: `kModuleFileName` in the folder of the running executable
// (/proc/self/exe), or an empty text when that cannot be read.
std::string moduleBesideExecutable();

// The environment variable that asks for the silent output: SONOVEL_AUDIO_OUTPUT=silent plays
// every song on a clocked pipeline that sounds nowhere (a machine with no sound at all, a test).
inline constexpr const char* kOutputVariable = "SONOVEL_AUDIO_OUTPUT";
// SinkChoice::silent when kOutputVariable is "silent"; the sound server otherwise (unset, empty or
// any other value).
SinkChoice sinkFromEnvironment();

// Loads the module at `path` (dlopen, local symbols, never closed) and creates its backend.
// Blocks for GStreamer's start-up (10-15 ms, more with a cold plugin registry): call it on the
// backend's thread. Throws std::runtime_error with the reason when the module or GStreamer cannot
// be loaded.
std::unique_ptr<AudioBackend> loadBackend(const std::string& path, SinkChoice choice);

}  // namespace sonovel::gst
