/* The floor of start-up: a C program that writes its first line as soon as it runs, then waits
 * for the end of its input as the agent does. Against it the agent's start-up shows what its own
 * libraries and set-up cost beyond starting any process at all. */
#include <errno.h>
#include <unistd.h>

int main(void) {
  static const char ready[] = "{\"ev\":\"ready\",\"status\":\"notDetermined\"}\n";
  if (write(1, ready, sizeof ready - 1) != (ssize_t)(sizeof ready - 1)) return 1;
  char buf[4096];
  for (;;) {
    ssize_t got = read(0, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
  }
}
