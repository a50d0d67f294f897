// The built agent under limits too tight for the sound libraries. Under a small address space
// libpulse may not map its memory pool (the sink prerolls but never plays), or GStreamer may not
// create the stream's thread (the state change that should stop the stream then waits for that
// thread for good); with large thread stacks in a bounded address space no thread is left for
// libpulse, and pulsesink waits for its connection for good. Every way, the start must fail in time
// with its own error, the next start too, and the agent must still end with its input.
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

// The soft limits of this process while the agent is spawned (the agent keeps them); 0 leaves a
// limit as it is.
struct Limits {
  rlim_t addressSpace = 0;
  rlim_t stack = 0;
};

// Sets `resource`'s soft limit to `value` (unless 0) and restores the old one when it goes.
class SoftLimit {
 public:
  SoftLimit(int resource, rlim_t value) : resource_(resource) {
    if (::getrlimit(resource_, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    if (value == 0) return;
    rlimit limited = saved_;
    limited.rlim_cur = value;
    if (::setrlimit(resource_, &limited) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~SoftLimit() { ::setrlimit(resource_, &saved_); }
  SoftLimit(const SoftLimit&) = delete;
  SoftLimit& operator=(const SoftLimit&) = delete;

 private:
  int resource_;
  rlimit saved_{};
};

std::unique_ptr<AgentProcess> startLimited(const std::vector<std::string>& env, Limits limits) {
  // A thread's stack is reserved whole, at the size RLIMIT_STACK gives when the agent starts.
  SoftLimit stack(RLIMIT_STACK, limits.stack);
  SoftLimit addressSpace(RLIMIT_AS, limits.addressSpace);
  return std::make_unique<AgentProcess>(agentBinary(), env);
}

TEST(AgentAddressSpace, AStartThatCannotSoundFailsInTime) {
  if (!PrivatePulse::installed()) GTEST_SKIP() << "pulseaudio is not installed";
  PrivatePulse pulse;
  const std::vector<std::string> env{"PULSE_SERVER=" + pulse.server()};
  struct Case {
    const char* name;
    Limits limits;
    bool plays;
    // The failure's text; none: whichever library runs short first says it in its own words.
    const char* error;
  };
  const Case cases[] = {
      {"256 MiB: short of memory", {rlim_t{256} << 20, 0}, false, nullptr},
      // 3 GiB hold the libraries, their memory and the agent's own three threads at 768 MiB of
      // stack each, but not one more thread: the output's wait for it has no end of its own.
      {"3 GiB with 768 MiB stacks: no thread for the output", {rlim_t{3} << 30, rlim_t{768} << 20},
       false, "The audio output did not start in time."},
      {"1 GiB", {rlim_t{1} << 30, 0}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<AgentProcess> agent = startLimited(env, c.limits);
    ASSERT_TRUE(agent->next(10s).has_value());  // ready
    agent->send({{"id", 1}, {"cmd", "authorize"}});
    ASSERT_TRUE(agent->reply(1, 10s).has_value());
    // The second start finds the output as the first left it.
    for (const int id : {2, 3}) {
      SCOPED_TRACE(id);
      agent->send({{"id", id}, {"cmd", "play"}, {"ids", {"17"}}});
      const std::optional<nlohmann::json> played = agent->reply(id, 20s);
      ASSERT_TRUE(played.has_value());
      EXPECT_EQ((*played)["ok"], c.plays) << played->dump();
      if (!c.plays) {
        ASSERT_TRUE((*played)["error"].is_string()) << played->dump();
        if (c.error) {
          EXPECT_EQ((*played)["error"], c.error) << played->dump();
        }
      }
      if (c.plays) break;
    }
    EXPECT_TRUE(agent->endsWithin(10s));
  }
}

}  // namespace
}  // namespace sonovel::audio
