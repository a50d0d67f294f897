// The learned leads begin at the delays the player states, so a player that starts in a few
// milliseconds is not treated as a streaming one at the first start after launch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "music/engine_listener.hpp"
#include "music/music.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"

namespace sonovel {
namespace {

// The simulated player under another name: it states `leads` and does everything else as the
// simulator does.
class PlayerStating final : public Player {
 public:
  PlayerStating(Player& inner, StartLeads leads) : inner_(inner), leads_(leads) {}
  StartLeads typicalStartLeads() const override { return leads_; }
  PlaybackStatus playbackStatus() const override { return inner_.playbackStatus(); }
  Subscription observeState(std::function<void()> onChange) override {
    return inner_.observeState(std::move(onChange));
  }
  std::shared_ptr<PlayerQueue> queue() override { return inner_.queue(); }
  void setQueue(std::vector<Song> songs, const Song& startingAt) override {
    inner_.setQueue(std::move(songs), startingAt);
  }
  double playbackTime() const override { return inner_.playbackTime(); }
  void setPlaybackTime(double seconds) override { inner_.setPlaybackTime(seconds); }
  asio::awaitable<void> prepareToPlay() override { return inner_.prepareToPlay(); }
  asio::awaitable<void> play() override { return inner_.play(); }
  asio::awaitable<void> skipToNextEntry() override { return inner_.skipToNextEntry(); }
  asio::awaitable<void> skipToPreviousEntry() override { return inner_.skipToPreviousEntry(); }
  void pause() override { inner_.pause(); }
  void stop() override { inner_.stop(); }

 private:
  Player& inner_;
  StartLeads leads_;
};

sim::SimConfig withStartLatency(std::chrono::milliseconds min, std::chrono::milliseconds max) {
  sim::SimConfig config;
  config.startLatency = {min, max};
  return config;
}

TEST(StartLeads, BeginAtThePlayersStatedDelays) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    sim::SimConfig config;
    std::optional<StartLeads> stated;  // none: the simulated player as it is
    StartLeads expected;
  };
  const Case cases[] = {
      {"simulated player: the middle of its 40-90 ms start latency", {}, std::nullopt,
       {0.065, 0.065, 0.065}},
      {"simulated player with a slow start", withStartLatency(400ms, 600ms), std::nullopt,
       {0.5, 0.5, 0.5}},
      {"a player of local audio", {}, StartLeads{0.003, 0.003, 0.003}, {0.003, 0.003, 0.003}},
      {"each lead its own", {}, StartLeads{0.1, 0.02, 0.4}, {0.1, 0.02, 0.4}},
  };
  for (const Case& c : cases) {
    VirtualRuntime rt;
    sim::Simulator sim(rt, c.config);
    MusicService& simulated = sim.service();
    PlayerStating player(simulated.player, c.stated.value_or(StartLeads{}));
    MusicService service{c.stated ? static_cast<Player&>(player) : simulated.player,
                         simulated.catalog, simulated.account, simulated.webApi, simulated.history};
    const EngineListener silent;
    Music music(rt, service, silent);
    EXPECT_NEAR(MusicTestSeam::leads(music).startLead, c.expected.startLead, 1e-12) << c.name;
    EXPECT_NEAR(MusicTestSeam::leads(music).leadNear, c.expected.leadNear, 1e-12) << c.name;
    EXPECT_NEAR(MusicTestSeam::leads(music).leadFar, c.expected.leadFar, 1e-12) << c.name;
  }
}

// A host testing its hand-offs against a freshly started simulated agent sees the first far one
// land on its timeline: off by no more than the start latency's jitter, which no lead can
// foresee, whatever the seed; exactly on it when the latency does not jitter.
TEST(StartLeads, FirstFarHandoffOnAFreshSimulatorLandsOnTheHostsTimeline) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    sim::SimConfig config;
    double allowedMs;
  };
  std::vector<Case> cases = {{"fixed 70 ms latency", withStartLatency(70ms, 70ms), 0.001}};
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    sim::SimConfig config;  // the binary's delays
    config.seed = seed;
    cases.push_back({"default delays", config, 25.001});
  }
  double worstMs = 0;
  for (const Case& c : cases) {
    VirtualRuntime rt;
    sim::Simulator sim(rt, c.config);
    const EngineListener silent;
    Music music(rt, sim.service(), silent);
    rt.run(sim.service().account.requestAuthorization());
    rt.run(music.arm({"120"}, 0));
    const double sampledAtMs = rt.nowMs() - 2000;  // the host's song is 30 s in since 2 s ago
    const HandoffMeasurement result = rt.run(music.handoff({"120"}, 0, 30.0, sampledAtMs));
    ASSERT_FALSE(result.near) << c.name;
    const std::optional<sim::SimStart> start = sim.lastStart();
    ASSERT_TRUE(start) << c.name;
    // Where the host's timeline stood when the player really started, against where it started.
    const double startWallMs = rt.nowMs() - std::chrono::duration<double, std::milli>(
                                                rt.monoNow() - start->at)
                                                .count();
    const double hostPosition = 30.0 + (startWallMs - sampledAtMs) / 1000;
    const double offMs = (start->position - hostPosition) * 1000;
    EXPECT_LE(std::abs(offMs), c.allowedMs) << c.name << " seed " << c.config.seed;
    if (c.allowedMs > 1) worstMs = std::max(worstMs, std::abs(offMs));
  }
  std::printf("first far hand-off, default delays, 40 seeds: worst %.1f ms off\n", worstMs);
}

// A far hand-off right after launch seeks ahead by the stated far lead, not by a streaming one.
TEST(StartLeads, FirstFarHandoffUsesTheStatedLead) {
  VirtualRuntime rt;
  sim::Simulator sim(rt);
  MusicService& simulated = sim.service();
  PlayerStating player(simulated.player, {0.003, 0.003, 0.003});
  MusicService service{player, simulated.catalog, simulated.account, simulated.webApi,
                       simulated.history};
  const EngineListener silent;
  Music music(rt, service, silent);
  rt.run(simulated.account.requestAuthorization());
  const double sampledAtMs = rt.nowMs();
  const HandoffMeasurement result = rt.run(music.handoff({"120"}, 0, 30.0, sampledAtMs));
  EXPECT_FALSE(result.near);
  const double elapsed = (result.callMs - sampledAtMs) / 1000;
  EXPECT_NEAR(result.target, 30.0 + elapsed + 0.003, 0.05);
}

}  // namespace
}  // namespace sonovel
