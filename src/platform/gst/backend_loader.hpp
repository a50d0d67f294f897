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

// Has the libraries GStreamer plays with write no file they need not: ORC (the audio conversion's
// kernels) runs their prebuilt C versions (ORC_CODE=backup) instead of compiling them into memory
// it maps through a temporary file in $XDG_RUNTIME_DIR, $HOME or /tmp. A host's own ORC_CODE is
// kept. Call before any thread starts (it sets the process's environment).
void avoidLibraryFiles();

// Loads the module at `path` (dlopen, local symbols, never closed) and creates its backend.
// Blocks for GStreamer's start-up (10-15 ms, more with a cold plugin registry): call it on the
// backend's thread. Throws std::runtime_error with the reason when the module or GStreamer cannot
// be loaded.
std::unique_ptr<AudioBackend> loadBackend(const std::string& path, SinkChoice choice);

}  // namespace sonovel::gst
