// Built as a libcurl.so.4 that exports none of libcurl's functions, to stand in for a libcurl
// the agent cannot use. Loading it says on which thread it was loaded.
#include <sys/prctl.h>

#include <cstdio>

namespace sonovel::test {

int emptyLibraryMarker = 0;

namespace {

__attribute__((constructor)) void reportTheLoadingThread() {
  char name[17] = {};
  prctl(PR_GET_NAME, name);
  std::fprintf(stderr, "libcurl loaded on thread %s\n", name);
}

}  // namespace

}  // namespace sonovel::test
