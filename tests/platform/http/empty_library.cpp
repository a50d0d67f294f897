// Built as a libcurl (libcurl.so.4; on a Mac libcurl.4.dylib) that exports none of libcurl's
// functions, to stand in for a libcurl the agent cannot use. Loading it says on which thread it
// was loaded.
#include <pthread.h>

#include <cstdio>

namespace sonovel::test {

int emptyLibraryMarker = 0;

namespace {

__attribute__((constructor)) void reportTheLoadingThread() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::fprintf(stderr, "libcurl loaded on thread %s\n", name);
}

}  // namespace

}  // namespace sonovel::test
