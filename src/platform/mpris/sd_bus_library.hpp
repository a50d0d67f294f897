#pragma once

#include <systemd/sd-bus.h>

namespace sonovel::mpris {

// The sd-bus functions the mpris backend calls, resolved from libsystemd.so.0 at run time. The
// agent does not link libsystemd: loading it with the compression and crypto libraries it pulls
// in costs much of the agent's start-up, and only an agent that shows a Now Playing entry needs
// the bus. The header still gives the types, constants and vtable macros.
//
// Thread-safe: load() may be called from any thread; the table it returns never changes.
struct SdBusLibrary {
  // Loads libsystemd on the first call; later calls return the same answer. Null when libsystemd
  // or one of these functions is missing: the agent then keeps Now Playing in memory.
  static const SdBusLibrary* load();

  decltype(&::sd_bus_open_user) open_user;
  decltype(&::sd_bus_new) new_bus;
  decltype(&::sd_bus_set_address) set_address;
  decltype(&::sd_bus_set_bus_client) set_bus_client;
  decltype(&::sd_bus_set_trusted) set_trusted;
  decltype(&::sd_bus_start) start;
  decltype(&::sd_bus_close_unref) close_unref;
  decltype(&::sd_bus_get_fd) get_fd;
  decltype(&::sd_bus_get_events) get_events;
  decltype(&::sd_bus_get_timeout) get_timeout;
  decltype(&::sd_bus_process) process;
  decltype(&::sd_bus_add_object_vtable) add_object_vtable;
  decltype(&::sd_bus_request_name_async) request_name_async;
  decltype(&::sd_bus_emit_properties_changed_strv) emit_properties_changed_strv;
  decltype(&::sd_bus_emit_signal) emit_signal;
  decltype(&::sd_bus_reply_method_return) reply_method_return;
  decltype(&::sd_bus_message_is_method_error) message_is_method_error;
  decltype(&::sd_bus_message_read) message_read;
  decltype(&::sd_bus_message_append) message_append;
  decltype(&::sd_bus_message_open_container) message_open_container;
  decltype(&::sd_bus_message_close_container) message_close_container;
  // The marker that the first entry of every vtable points to (SD_BUS_VTABLE_START names it, and
  // a program that does not link libsystemd cannot).
  const unsigned* vtable_format;
};

}  // namespace sonovel::mpris
