// Start-up: makes this agent's platform (the build chose which: assembly/*_platform.cpp) and runs
// the agent assembled over its backends.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "assembly/platform.hpp"
#include "channel/agent_assembly.hpp"
#include "channel/output.hpp"
#include "channel/reader.hpp"
#include "channel/start_failure.hpp"
#include "support/free_memory.hpp"

using namespace sonovel;

namespace {

// Gives each standard descriptor closed at launch a stand-in on /dev/null, before anything opens
// a descriptor of its own: otherwise the first one opened (the main loop's wake-up) would take
// its number, and the reader would read it as the host's input. A closed input is then an end of
// input, a closed output or error output swallows what is written. Where /dev/null cannot be
// opened, an input stands on a pipe whose writing end is closed: an end of input all the same.
void standInForClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: those below it are open by now.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0 && fd == STDIN_FILENO) {
      int ends[2];
      if (::pipe(ends) == 0) {
        ::close(ends[1]);
        opened = ends[0];
      }
    }
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The end, once the input has ended: the lines that still wait for the host (one that has not
// read for a while) are written first, however long the host takes, unless it has gone.
void finish() {
  standardOutput().waitForRoom(0);
  ::_exit(0);
}

// A thread of the agent's own could not be started (the process's threads are used up): said on
// standard error, and the agent ends before its first line.
[[noreturn]] void noThread(const char* argv0, const std::string& which) {
  reportCannotStart(argv0, "no thread for " + which);
  ::_exit(kCannotStartStatus);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // A block of 1 MiB or more (a long request line, a backlog of lines for a host that does not
  // read) is mapped on its own and goes back to the system when freed. Left to itself, glibc
  // raises this threshold to the largest block freed so far (up to 32 MiB) and keeps the blocks
  // below it: 100 MB lines in a row would leave some 40 MB behind for good.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
#endif
  standInForClosedStandardDescriptors();
  // A host that has gone must never kill the agent through a write; such writes are dropped.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor an output file at its size limit: the write fails instead, and the output stops there.
  std::signal(SIGXFSZ, SIG_IGN);

  // The platform and the agent live for the life of the process, on the heap: a platform's main
  // loop may end the main thread itself (dispatch_main() does, with pthread_exit), which unwinds
  // whatever main() holds on its stack. The process ends with _exit.
  Platform* platform = makePlatform(argc, argv).release();
  // A bad command line, or a platform that could not start (it said why), ends the agent before
  // its first line.
  if (platform == nullptr) return kCannotStartStatus;
  auto* agent = new AssembledAgent(platform->backends(), standardOutput());
  Runtime& runtime = platform->backends().runtime;

  // The output's writer thread and the reader are the agent's own threads: without either it
  // can neither answer without blocking nor be asked anything, so it says so and ends. The
  // reader's requests wait in the loop's queue until it runs, so `ready` is always the first line.
  if (!standardOutput().start()) noThread(argv[0], "the output's writer");
  auto* flow = new RequestFlow(&standardOutput());
  try {
    std::thread([agent, flow, &runtime] {
      readRequestBatches(
          STDIN_FILENO,
          [agent](std::vector<nlohmann::json> requests,
                  std::vector<RequestFlow::Ticket> tickets) {
            agent->acceptBatch(std::move(requests), std::move(tickets));
          },
          [agent, &runtime] { runtime.post([agent] { agent->endOfInput(finish); }); }, *flow);
    }).detach();
  } catch (const std::system_error& e) {
    noThread(argv[0], std::string("the reader of requests: ") + e.what());
  }
  agent->start();

  platform->run();
  return 0;
}
