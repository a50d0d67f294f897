// A day of the agent's life in virtual time, through the request path: ticks every second, a
// steady mix of requests (lookups, starts, hand-offs, transport, Now Playing updates, taste), and
// the check that nothing the agent owns grows with it. The agent runs for days at a time; one
// record per request kept anywhere would show here as heap bytes that are never given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/agent_assembly.hpp"
#include "channel/serve.hpp"
#include "channel/served.hpp"
#include "platform/memory/memory_centre.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/no_artwork.hpp"

// The allocator's own count of the bytes in use: AddressSanitizer's, or the C library's.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONOVEL_HAS_ASAN 1
#endif
#endif
#ifndef SONOVEL_HAS_ASAN
#define SONOVEL_HAS_ASAN 0
#endif
#if defined(__SANITIZE_ADDRESS__) || SONOVEL_HAS_ASAN
// The sanitizer runtime's count (gcc installs no header for it, clang does).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#elif defined(__APPLE__)
#include <malloc/malloc.h>
#endif

namespace {

// The bytes of heap the process holds now (the allocator's own count, so every block counts,
// whoever allocated it).
std::int64_t heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || SONOVEL_HAS_ASAN
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#elif defined(__APPLE__)
  // Every malloc zone of the process together (no zone named).
  malloc_statistics_t statistics{};
  malloc_zone_statistics(nullptr, &statistics);
  return static_cast<std::int64_t>(statistics.size_in_use);
#else
#error "No count of the heap's bytes in use for this C library"
#endif
}

}  // namespace

using namespace sonovel;
using namespace sonovel::sim;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The host's songs: the session asks for these and no others.
constexpr int kRepertoire = 300;

std::string songId(std::int64_t n) {
  return std::to_string(1001 + n % kRepertoire);
}

// The agent as main() wires it on Linux without a session bus, with the shipped simulator
// defaults; every line it writes is only counted.
struct Agent24h {
  VirtualRuntime runtime;
  Simulator simulator{runtime, authorized()};
  std::int64_t lines = 0;
  InMemoryNowPlayingCentre centre;
  InMemoryRemoteCommandCentre commands;
  NoArtworkLoader loader;
  NoImageDecoder decoder;
  AssembledAgent assembled{{runtime, simulator.service(), centre, commands, loader, decoder},
                           [this](const json&) { ++lines; }};
  Agent& agent = AssembledAgentTestSeam::agent(assembled);
  std::int64_t nextId = 1;

  static SimConfig authorized() {
    SimConfig config;  // keepLog stays off, as in the agent
    config.initialStatus = AuthorizationStatus::authorized;
    return config;
  }

  void serve(json request) {
    request["id"] = nextId++;
    test::serveAndWait(runtime, agent, AssembledAgentTestSeam::lines(assembled), std::move(request),
                       1min);
  }

  // One minute of the session: the requests of minute `m`, then the rest of the minute passes.
  void minute(std::int64_t m) {
    const MonoTime end = runtime.monoNow() + 1min;
    serve({{"cmd", "state"}});
    serve({{"cmd", "prepare"}, {"ids", {songId(m), songId(m + 1), songId(m + 2)}}});
    serve({{"cmd", "nowPlaying"},
           {"info",
            {{"title", "Song " + songId(m)},
             {"artist", "Artist"},
             {"duration", 200},
             {"position", m % 200},
             {"playing", true},
             {"artwork", "https://example.com/" + songId(m) + ".png"}}}});
    if (m % 10 == 0) {
      const json ids = {songId(m), songId(m + 1)};
      serve({{"cmd", "arm"}, {"ids", ids}});
      serve({{"cmd", "handoff"}, {"ids", ids}, {"position", 30}, {"sampledAtMs", runtime.nowMs()}});
    } else if (m % 10 == 3) {
      serve({{"cmd", "play"},
             {"ids", {songId(m)}},
             {"startAt", 12.5},
             {"sampledAtMs", runtime.nowMs()}});
    } else if (m % 10 == 5) {
      serve({{"cmd", "next"}});
      serve({{"cmd", "seek"}, {"position", 40}});
      serve({{"cmd", "clock"}});
    } else if (m % 10 == 7) {
      serve({{"cmd", "pause"}});
      serve({{"cmd", "resume"}});
    }
    serve({{"cmd", "seek"}, {"position", m % 100}});
    if (m % 10 == 8) serve({{"cmd", "readTaste"}, {"limit", 50}});
    if (m % 60 == 45) serve({{"cmd", "nowPlaying"}, {"info", json::object()}});  // cleared
    runtime.runUntil(end);
  }
};

struct Sizes {
  std::int64_t liveBytes;
  std::size_t songCache;
  std::size_t targets;
  std::size_t sleepers;
};

Sizes sizesOf(const Agent24h& a) {
  return {heapBytesInUse(), MusicTestSeam::cachedCount(AssembledAgentTestSeam::music(a.assembled)),
          NowPlayingTestSeam::handlerCount(AssembledAgentTestSeam::nowPlaying(a.assembled)),
          a.runtime.sleepers()};
}

}  // namespace

TEST(LongSession, ADayOfRequestsAndTicksLeavesEveryContainerAsLargeAsAfterTheFirstHour) {
  auto agent = std::make_unique<Agent24h>();
  agent->serve({{"cmd", "authorize"}});
  std::vector<std::string> repertoire;
  for (int n = 0; n < kRepertoire; ++n) repertoire.push_back(songId(n));
  agent->serve({{"cmd", "prepare"}, {"ids", repertoire}});  // the cache holds every song from here
  AssembledAgentTestSeam::music(agent->assembled).start();
  std::int64_t m = 0;
  for (; m < 60; ++m) agent->minute(m);
  const Sizes afterAnHour = sizesOf(*agent);
  std::int64_t mostBytes = afterAnHour.liveBytes;
  for (; m < 24 * 60; ++m) {
    agent->minute(m);
    mostBytes = std::max(mostBytes, heapBytesInUse());
  }
  const Sizes afterADay = sizesOf(*agent);

  EXPECT_GT(agent->lines, 24 * 60 * 3);  // every minute its replies, and the ticks their events
  EXPECT_EQ(afterADay.songCache, afterAnHour.songCache);
  EXPECT_EQ(afterADay.songCache, static_cast<std::size_t>(kRepertoire));
  EXPECT_EQ(afterADay.targets, afterAnHour.targets);
  EXPECT_LE(afterADay.sleepers, afterAnHour.sleepers);
  // The simulator, as the agent runs it, keeps no record of what it was asked.
  const SimLog& log = agent->simulator.log();
  EXPECT_TRUE(log.catalogRequests.empty() && log.seekPositions.empty() &&
              log.dataRequests.empty() && log.recentlyPlayedLimits.empty() &&
              log.libraryLimits.empty());
  EXPECT_GT(log.seeks, 0);
  // The heap: the day ends with as many live bytes as the first hour left, give or take what
  // the state of the player at that minute holds (the queue, the last state sent).
  EXPECT_LE(afterADay.liveBytes, afterAnHour.liveBytes + 4096)
      << "after an hour " << afterAnHour.liveBytes << ", at most " << mostBytes;
}
