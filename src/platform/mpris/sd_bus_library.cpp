#include "platform/mpris/sd_bus_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace sonovel {

namespace {

template <class Function>
bool resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

bool resolveAll(void* handle, SdBusLibrary& sd) {
  return resolve(handle, "sd_bus_open_user", sd.open_user) &&
         resolve(handle, "sd_bus_close_unref", sd.close_unref) &&
         resolve(handle, "sd_bus_get_fd", sd.get_fd) &&
         resolve(handle, "sd_bus_get_events", sd.get_events) &&
         resolve(handle, "sd_bus_get_timeout", sd.get_timeout) &&
         resolve(handle, "sd_bus_process", sd.process) &&
         resolve(handle, "sd_bus_add_object_vtable", sd.add_object_vtable) &&
         resolve(handle, "sd_bus_request_name_async", sd.request_name_async) &&
         resolve(handle, "sd_bus_emit_properties_changed_strv", sd.emit_properties_changed_strv) &&
         resolve(handle, "sd_bus_emit_signal", sd.emit_signal) &&
         resolve(handle, "sd_bus_reply_method_return", sd.reply_method_return) &&
         resolve(handle, "sd_bus_message_is_method_error", sd.message_is_method_error) &&
         resolve(handle, "sd_bus_message_read", sd.message_read) &&
         resolve(handle, "sd_bus_message_append", sd.message_append) &&
         resolve(handle, "sd_bus_message_open_container", sd.message_open_container) &&
         resolve(handle, "sd_bus_message_close_container", sd.message_close_container) &&
         resolve(handle, "sd_bus_object_vtable_format", sd.vtable_format);
}

}  // namespace

const SdBusLibrary* SdBusLibrary::load() {
  static std::once_flag once;
  static SdBusLibrary library;
  static const SdBusLibrary* loaded = nullptr;
  std::call_once(once, [] {
    // Local symbols: nothing else in the process binds to libsystemd's or its dependencies'
    // names. The library is never closed: a bus connection may outlive any owner we could name.
    void* handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    if (resolveAll(handle, library)) {
      loaded = &library;
    } else {
      dlclose(handle);
    }
  });
  return loaded;
}

}  // namespace sonovel
