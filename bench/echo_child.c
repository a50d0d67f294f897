/* The floor of a line round trip: reads whatever arrives on standard input and writes it back
 * unchanged, one read and one write per chunk, with no parsing at all. */
#include <errno.h>
#include <unistd.h>

int main(void) {
  static char buf[1 << 16];
  for (;;) {
    ssize_t got = read(0, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    for (ssize_t done = 0; done < got;) {
      ssize_t n = write(1, buf + done, (size_t)(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 1;
      done += n;
    }
  }
}
