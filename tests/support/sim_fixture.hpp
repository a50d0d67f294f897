#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"

namespace sonovel::test {

using namespace std::chrono_literals;

// Every delay fixed (no jitter), so that instants in the tests are exact; the log keeps its lists.
inline sim::SimConfig fixedDelays() {
  sim::SimConfig config;
  config.catalogDelay = {40ms, 40ms};
  config.prepareDelay = {100ms, 100ms};
  config.preparedAgainDelay = {3ms, 3ms};
  config.playCallDelay = {10ms, 10ms};
  config.startLatency = {50ms, 50ms};
  config.skipDelay = {20ms, 20ms};
  config.authorizeDelay = {50ms, 50ms};
  config.subscriptionDelay = {30ms, 30ms};
  config.webApiDelay = {100ms, 100ms};
  config.historyDelay = {60ms, 60ms};
  config.keepLog = true;
  return config;
}

inline std::vector<Song> catalogSongs(std::vector<std::string> ids) {
  std::vector<Song> songs;
  for (const auto& id : ids) songs.push_back(*sim::Simulator::catalogSong(id));
  return songs;
}

// A simulator with fixed delays on virtual time.
struct SimFixture : ::testing::Test {
  VirtualRuntime rt;
  sim::Simulator sim{rt, fixedDelays()};
  Player& player = sim.service().player;

  // Queues `ids` standing at the first one.
  void load(std::vector<std::string> ids) {
    auto songs = catalogSongs(std::move(ids));
    player.setQueue(songs, songs.front());
  }
  std::optional<std::string> currentId() {
    auto entry = player.queue()->currentEntry();
    if (!entry || !entry->item || !std::holds_alternative<Song>(*entry->item)) return std::nullopt;
    return std::get<Song>(*entry->item).id;
  }
  // Plays from the start of the loaded queue; returns the instant play() was called.
  MonoTime startPlaying() {
    rt.run(player.prepareToPlay());
    const MonoTime called = rt.monoNow();
    rt.run(player.play());
    return called;
  }
};

}  // namespace sonovel::test
