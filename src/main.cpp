// Start-up: makes this agent's platform (the build chose which: assembly/*_platform.cpp) and runs
// the agent assembled over its backends.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "assembly/platform.hpp"
#include "channel/agent_assembly.hpp"
#include "channel/burst_memory.hpp"
#include "channel/output.hpp"
#include "channel/reader.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  standInForClosedStandardDescriptors();
  // A host that has gone must never kill the agent through a write; such writes are dropped.
  std::signal(SIGPIPE, SIG_IGN);
  // Nor an output file at its size limit: the write fails instead, and the output stops there.
  std::signal(SIGXFSZ, SIG_IGN);

  // The platform and the agent live for the life of the process, on the heap: a platform's main
  // loop may end the main thread itself (dispatch_main() does, with pthread_exit), which unwinds
  // whatever main() holds on its stack. The process ends with _exit.
  Platform* platform = makePlatform(argc, argv).release();
  // A bad command line ends the agent before its first line.
  if (platform == nullptr) return 2;
  auto* agent = new AssembledAgent(platform->backends(), standardOutput());
  Runtime& runtime = platform->backends().runtime;

  // Requests read before the loop runs wait in its queue, so `ready` is always the first line.
  agent->start();
  auto* flow = new RequestFlow(&standardOutput());
  auto* memory = new BurstMemory(runtime, *flow, &standardOutput());
  try {
    std::thread([agent, flow, memory, &runtime] {
      readRequestBatches(
          STDIN_FILENO,
          [agent, flow, memory](std::vector<nlohmann::json> requests) {
            agent->acceptBatch(std::move(requests), [flow, memory] {
              flow->batchServed();
              memory->batchServed();
            });
          },
          [agent, &runtime] { runtime.post([agent] { agent->endOfInput(finish); }); },
          flow);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to read with (the process's threads are used up): nothing can be asked of the
    // agent, which ends as at the end of its input.
    runtime.post([agent] { agent->endOfInput(finish); });
  }

  platform->run();
  return 0;
}
