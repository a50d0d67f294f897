// The learned leads begin at the delays the player states, so a player that starts in a few
// milliseconds is not treated as a streaming one at the first start after launch.
#include <gtest/gtest.h>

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

TEST(StartLeads, BeginAtThePlayersStatedDelays) {
  struct Case {
    const char* name;
    std::optional<StartLeads> stated;  // none: the simulated player as it is
    StartLeads expected;
  };
  const Case cases[] = {
      {"simulated player: a streaming service's delays", std::nullopt, {0.25, 0.05, 0.9}},
      {"a player of local audio", StartLeads{0.003, 0.003, 0.003}, {0.003, 0.003, 0.003}},
      {"each lead its own", StartLeads{0.1, 0.02, 0.4}, {0.1, 0.02, 0.4}},
  };
  for (const Case& c : cases) {
    VirtualRuntime rt;
    Simulator sim(rt);
    MusicService& simulated = sim.service();
    PlayerStating player(simulated.player, c.stated.value_or(StartLeads{}));
    MusicService service{c.stated ? static_cast<Player&>(player) : simulated.player,
                         simulated.catalog, simulated.account, simulated.webApi, simulated.history};
    const EngineListener silent;
    Music music(rt, service, silent);
    EXPECT_EQ(music.leads(), c.expected) << c.name;
  }
}

// A far hand-off right after launch seeks ahead by the stated far lead, not by a streaming one.
TEST(StartLeads, FirstFarHandoffUsesTheStatedLead) {
  VirtualRuntime rt;
  Simulator sim(rt);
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
