#pragma once

#include <sys/socket.h>

namespace sonovel::test {

// Two connected local sockets that keep each write apart, for the tests that count an output's
// writes. Packet sockets on Linux; macOS has no local packet sockets (a socketpair of
// SOCK_SEQPACKET fails there), so datagram sockets, which keep the boundaries too and lose
// nothing between local sockets, with room for a write and a queue of 64 KiB (macOS's defaults
// are 2 KiB and 4 KiB). False when the sockets could not be made.
inline bool connectedPacketSockets(int fds[2]) {
#if defined(__linux__)
  return ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0;
#else
  if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) return false;
  const int room = 64 * 1024;
  for (int end = 0; end < 2; ++end) {
    if (::setsockopt(fds[end], SOL_SOCKET, SO_SNDBUF, &room, sizeof room) != 0 ||
        ::setsockopt(fds[end], SOL_SOCKET, SO_RCVBUF, &room, sizeof room) != 0) {
      return false;
    }
  }
  return true;
#endif
}

}  // namespace sonovel::test
