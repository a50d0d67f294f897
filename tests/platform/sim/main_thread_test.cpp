// The main-thread-only entry points of the backends refuse a call from another thread in debug
// and sanitizer builds, instead of racing with the main thread.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/observers.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"

using namespace sonovel;
using namespace sonovel::sim;

TEST(MainThreadDeathTest, MainThreadOnlyEntryPointsRefuseACallFromAnotherThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check compiles away when NDEBUG is set";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VirtualRuntime rt;
  Simulator simulator(rt);
  Player& player = simulator.service().player;
  Observers observers(rt);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"the simulated player's pause", [&] { player.pause(); }},
      {"the simulated player's position", [&] { static_cast<void>(player.playbackTime()); }},
      {"a new observer", [&] { observers.add([] {}).reset(); }},
      {"a notification", [&] { observers.notify(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();  // the main thread may
    EXPECT_DEATH(std::thread(c.call).join(), "main-thread-only");
  }
#endif
}
