#include "platform/mpris/sd_bus_library.hpp"

#include "support/loaded_library.hpp"

namespace sonovel::mpris {

namespace {

bool resolveAll(void* handle, SdBusLibrary& sd) {
  return resolveSymbol(handle, "sd_bus_open_user", sd.open_user) &&
         resolveSymbol(handle, "sd_bus_new", sd.new_bus) &&
         resolveSymbol(handle, "sd_bus_set_address", sd.set_address) &&
         resolveSymbol(handle, "sd_bus_set_bus_client", sd.set_bus_client) &&
         resolveSymbol(handle, "sd_bus_set_trusted", sd.set_trusted) &&
         resolveSymbol(handle, "sd_bus_start", sd.start) &&
         resolveSymbol(handle, "sd_bus_close_unref", sd.close_unref) &&
         resolveSymbol(handle, "sd_bus_get_fd", sd.get_fd) &&
         resolveSymbol(handle, "sd_bus_get_events", sd.get_events) &&
         resolveSymbol(handle, "sd_bus_get_timeout", sd.get_timeout) &&
         resolveSymbol(handle, "sd_bus_process", sd.process) &&
         resolveSymbol(handle, "sd_bus_add_object_vtable", sd.add_object_vtable) &&
         resolveSymbol(handle, "sd_bus_request_name_async", sd.request_name_async) &&
         resolveSymbol(handle, "sd_bus_emit_properties_changed_strv",
                       sd.emit_properties_changed_strv) &&
         resolveSymbol(handle, "sd_bus_emit_signal", sd.emit_signal) &&
         resolveSymbol(handle, "sd_bus_reply_method_return", sd.reply_method_return) &&
         resolveSymbol(handle, "sd_bus_message_is_method_error", sd.message_is_method_error) &&
         resolveSymbol(handle, "sd_bus_message_read", sd.message_read) &&
         resolveSymbol(handle, "sd_bus_message_append", sd.message_append) &&
         resolveSymbol(handle, "sd_bus_message_open_container", sd.message_open_container) &&
         resolveSymbol(handle, "sd_bus_message_close_container", sd.message_close_container) &&
         resolveSymbol(handle, "sd_bus_object_vtable_format", sd.vtable_format);
}

}  // namespace

// A bus connection may outlive any owner we could name, so the library stays loaded.
const SdBusLibrary* SdBusLibrary::load() {
  return loadLibraryOnce<SdBusLibrary>("libsystemd.so.0", resolveAll);
}

}  // namespace sonovel::mpris
