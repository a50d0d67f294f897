#include "platform/apple/swift_crash_handlers.hpp"

#include <dlfcn.h>

#include <csignal>
#include <cstring>

namespace sonovel::apple {
namespace {

// The signals the Swift runtime catches for its backtracer, on macOS and on Linux.
constexpr int kCrashSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV};

// Whether the handler's code lies in the Swift runtime's library.
bool isSwiftRuntimes(const struct sigaction& action) {
  void* code = (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                                    : reinterpret_cast<void*>(action.sa_handler);
  if (code == reinterpret_cast<void*>(SIG_DFL) || code == reinterpret_cast<void*>(SIG_IGN)) {
    return false;
  }
  Dl_info where{};
  return ::dladdr(code, &where) != 0 && where.dli_fname != nullptr &&
         std::strstr(where.dli_fname, "libswiftCore") != nullptr;
}

}  // namespace

void leaveCrashesToTheSystem() {
  for (int signal : kCrashSignals) {
    struct sigaction current{};
    if (::sigaction(signal, nullptr, &current) != 0 || !isSwiftRuntimes(current)) continue;
    struct sigaction system{};
    system.sa_handler = SIG_DFL;
    sigemptyset(&system.sa_mask);
    ::sigaction(signal, &system, nullptr);
  }
}

}  // namespace sonovel::apple
