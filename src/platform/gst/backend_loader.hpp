#pragma once

#include <memory>
#include <string>

#include "platform/gst/audio_backend.hpp"

namespace sonovel::gst {

// The module's path: `kModuleFileName` in the folder of the running executable
// (/proc/self/exe), or an empty text when that cannot be read.
std::string moduleBesideExecutable();

// Loads the module at `path` (dlopen, local symbols, never closed) and creates its backend.
// Blocks for GStreamer's start-up (10-15 ms, more with a cold plugin registry): call it on the
// backend's thread. Throws std::runtime_error with the reason when the module or GStreamer cannot
// be loaded.
std::unique_ptr<AudioBackend> loadBackend(const std::string& path, SinkChoice choice);

}  // namespace sonovel::gst
