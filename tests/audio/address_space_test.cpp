// The built agent under a limit of address space too small for the sound libraries: libpulse
// cannot map its memory pool, and the sink prerolls but never plays. The start must say so
// rather than answer true for a song that never sounds.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent_process.hpp"
#include "private_pulse.hpp"

namespace sonovel::audio {
namespace {

using namespace std::chrono_literals;

// Starts the agent with `bytes` of address space at most (the soft limit of this process while
// it is spawned; the agent keeps it).
std::unique_ptr<AgentProcess> startLimited(const std::vector<std::string>& env, rlim_t bytes) {
  rlimit saved{};
  if (::getrlimit(RLIMIT_AS, &saved) != 0) throw std::runtime_error("getrlimit failed");
  rlimit limited = saved;
  limited.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_AS, &limited) != 0) throw std::runtime_error("setrlimit failed");
  std::unique_ptr<AgentProcess> agent;
  try {
    agent = std::make_unique<AgentProcess>(agentBinary(), env);
  } catch (...) {
    ::setrlimit(RLIMIT_AS, &saved);
    throw;
  }
  ::setrlimit(RLIMIT_AS, &saved);
  return agent;
}

TEST(AgentAddressSpace, AStartThatCannotSoundFailsInsteadOfStandingStill) {
  if (!PrivatePulse::installed()) GTEST_SKIP() << "pulseaudio is not installed";
  PrivatePulse pulse;
  const std::vector<std::string> env{"PULSE_SERVER=" + pulse.server()};
  struct Case {
    const char* name;
    rlim_t bytes;
    bool plays;
  };
  const Case cases[] = {{"256 MiB", rlim_t{256} << 20, false}, {"1 GiB", rlim_t{1} << 30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AgentProcess> agent = startLimited(env, c.bytes);
    ASSERT_TRUE(agent->next(10s).has_value());  // ready
    agent->send({{"id", 1}, {"cmd", "authorize"}});
    ASSERT_TRUE(agent->reply(1, 10s).has_value());
    agent->send({{"id", 2}, {"cmd", "play"}, {"ids", {"17"}}});
    const std::optional<nlohmann::json> played = agent->reply(2, 20s);
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ((*played)["ok"], c.plays) << played->dump();
    if (!c.plays) {
      EXPECT_EQ((*played)["error"], "The audio output did not start in time.") << played->dump();
    }
  }
}

}  // namespace
}  // namespace sonovel::audio
