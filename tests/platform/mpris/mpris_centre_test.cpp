#include "platform/mpris/mpris_centre.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "runtime/virtual_runtime.hpp"

using namespace sonovel;
using namespace sonovel::mpris;

namespace {

bool libsystemdLoaded() {
  void* handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

NowPlayingInfo song() {
  NowPlayingInfo info;
  info.title = "Song";
  info.playbackDuration = 215;
  return info;
}

}  // namespace

// One test: whether libsystemd is loaded is a fact of the whole process.
TEST(MprisCentre, LoadsLibsystemdAtTheFirstEntryAndKeepsEverythingWithoutABus) {
  // A bus that is not there: the centre must carry on in memory.
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonovel-test-bus", 1), 0);
  ASSERT_EQ(unsetenv("XDG_RUNTIME_DIR"), 0);
  ASSERT_FALSE(libsystemdLoaded()) << "something linked libsystemd into the test";

  VirtualRuntime runtime;
  std::unique_ptr<MprisCentre> centre = MprisCentre::open(runtime);
  ASSERT_NE(centre, nullptr);
  // Everything but an entry: commands enabled and handled, a state, a clear.
  centre->setEnabled(RemoteCommand::play, true);
  Subscription target = centre->addTarget(RemoteCommand::play, [](const RemoteCommandEvent&) {
    return RemoteCommandHandlerStatus::success;
  });
  centre->setPlaybackState(PlaybackState::paused);
  centre->setNowPlayingInfo(std::nullopt);
  runtime.runFor(std::chrono::seconds(1));
  EXPECT_FALSE(libsystemdLoaded());
  EXPECT_FALSE(centre->nowPlayingInfo().has_value());

  centre->setNowPlayingInfo(song());
  runtime.runFor(std::chrono::seconds(1));
  EXPECT_TRUE(libsystemdLoaded());
  ASSERT_TRUE(centre->nowPlayingInfo());
  EXPECT_EQ(centre->nowPlayingInfo()->title, "Song");

  // Without the bus the centre still takes every call.
  target.reset();
  centre->setNowPlayingInfo(std::nullopt);
  runtime.runFor(std::chrono::seconds(1));
  EXPECT_FALSE(centre->nowPlayingInfo().has_value());

  // And it keeps looking for a bus: quickly at first, then at the longest wait, never more often
  // and never giving up. The first attempt came with the entry, 2 s ago.
  struct Case {
    std::chrono::milliseconds total;  // since the first attempt
    std::uint64_t attempts;
  };
  using std::chrono::milliseconds;
  // Waits of 0.1, 0.2, 0.4, 0.8, 1.6 s, then 3.2 s each.
  const Case cases[] = {
      {milliseconds(2000), 5},
      {milliseconds(3050), 5},
      {milliseconds(3150), 6},
      {milliseconds(6250), 6},
      {milliseconds(6350), 7},
      {milliseconds(3100 + 3200 * 100 + 50), 106},
  };
  milliseconds elapsed(2000);
  for (const Case& c : cases) {
    runtime.runFor(c.total - elapsed);
    elapsed = c.total;
    EXPECT_EQ(MprisCentreTestSeam::connectionAttempts(*centre), c.attempts) << c.total.count() << " ms";
  }
}
