#pragma once

#include "platform/mpris/sd_bus_library.hpp"

namespace sonovel::mpris {

// Opens a connection to the user's session bus, as sd_bus_open_user does, but never bound to the
// guid that DBUS_SESSION_BUS_ADDRESS may carry (dbus-daemon --print-address prints it): a session
// bus that restarts comes back with another guid, and the agent joins it all the same. Connecting
// to a local socket does not wait; the handshake is driven later like any other traffic. Answers
// as sd_bus_open_user: 0 with the connection in `bus`, or a negative errno.
int openSessionBus(const SdBusLibrary& sd, sd_bus** bus);

}  // namespace sonovel::mpris
