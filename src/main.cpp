// Start-up: makes this agent's platform (the build chose which: assembly/*_platform.cpp) and runs
// the agent assembled over its backends.
#include <unistd.h>

#include <csignal>
#include <thread>
#include <utility>
#include <vector>

#include "assembly/platform.hpp"
#include "channel/agent_assembly.hpp"
#include "channel/output.hpp"
#include "channel/reader.hpp"

using namespace sonovel;

int main(int argc, char** argv) {
  // A host that has gone must never kill the agent through a write; such writes are dropped.
  std::signal(SIGPIPE, SIG_IGN);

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
  std::thread([agent, &runtime] {
    readRequestBatches(
        STDIN_FILENO,
        [agent](std::vector<nlohmann::json> requests) { agent->acceptBatch(std::move(requests)); },
        [agent, &runtime] { runtime.post([agent] { agent->endOfInput([] { ::_exit(0); }); }); });
  }).detach();

  platform->run();
  return 0;
}
