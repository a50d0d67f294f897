#include "platform/mpris/session_bus.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/mpris/session_bus_address.hpp"

namespace sonovel::mpris {

int openSessionBus(const SdBusLibrary& sd, sd_bus** bus) {
  // sd-bus reads the variable the same way; without one (or without a guid in it) its own way of
  // finding the bus, which also knows $XDG_RUNTIME_DIR/bus, is the one to take.
  const char* given = ::secure_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given == nullptr || std::string_view(given).find("guid=") == std::string_view::npos) {
    return sd.open_user(bus);
  }
  const std::string address = withoutGuid(given);
  sd_bus* opened = nullptr;
  int r = sd.new_bus(&opened);
  if (r < 0) return r;
  r = sd.set_address(opened, address.c_str());
  // As sd_bus_open_user has it: a client of a message bus, with no per-method access control.
  if (r >= 0) r = sd.set_bus_client(opened, 1);
  if (r >= 0) r = sd.set_trusted(opened, 1);
  if (r >= 0) r = sd.start(opened);
  if (r < 0) {
    sd.close_unref(opened);
    return r;
  }
  *bus = opened;
  return 0;
}

}  // namespace sonovel::mpris
