#include "platform/gst/backend_loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace sonovel::gst {

std::string moduleBesideExecutable() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1) + kModuleFileName;
}

SinkChoice sinkFromEnvironment() {
  const char* value = std::getenv(kOutputVariable);
  return value != nullptr && std::string_view(value) == "silent" ? SinkChoice::silent
                                                                  : SinkChoice::soundServer;
}

void avoidLibraryFiles() {
  ::setenv("ORC_CODE", "backup", 0);
}

std::unique_ptr<AudioBackend> loadBackend(const std::string& path, SinkChoice choice) {
  if (path.empty()) throw std::runtime_error("The audio module could not be found.");
  // Local symbols: GStreamer and GLib stay private to the module and its dependencies.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    throw std::runtime_error(std::string("The audio module could not be loaded: ") +
                             (reason ? reason : path));
  }
  auto create = reinterpret_cast<CreateBackend>(::dlsym(handle, kCreateBackendSymbol));
  if (!create) {
    ::dlclose(handle);
    throw std::runtime_error("The audio module could not be loaded: " + path);
  }
  std::string error;
  AudioBackend* backend = create(choice, &error);
  if (!backend) throw std::runtime_error(error.empty() ? "GStreamer did not start." : error);
  return std::unique_ptr<AudioBackend>(backend);
}

}  // namespace sonovel::gst
