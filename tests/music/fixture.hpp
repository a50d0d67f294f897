#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "music/music.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/recorder.hpp"

namespace sonovel::test {

// The default simulator settings with the changes `tweak` makes:
// MusicRig rig(simConfig([](SimConfig& c) { c.rate = 1.5; }));
template <class Tweak>
SimConfig simConfig(Tweak tweak) {
  SimConfig config;
  tweak(config);
  return config;
}

inline SimConfig withLog(SimConfig config) {
  config.keepLog = true;
  return config;
}

// A Music engine on virtual time against the simulator, with every line it writes recorded
// together with the virtual time it was written at. The engine is not started; call
// `music.start()` where ticks and change notifications matter.
// Not thread-safe; use from the test's thread only.
struct MusicRig {
  explicit MusicRig(SimConfig config = {})
      : sim(rt, withLog(std::move(config))), music(rt, sim.service(), listener) {}

  VirtualRuntime rt;
  Simulator sim;
  Recorder out;
  std::vector<MonoTime> lineTimes;  // lineTimes[i]: when out.lines[i] was written
  // Records each report as its event line, with the virtual time it was written at.
  EventWriter listener{[this](const nlohmann::json& line) {
    out.lines.push_back(line);
    lineTimes.push_back(rt.monoNow());
  }};
  Music music;

  Player& player() { return sim.service().player; }
  std::vector<nlohmann::json> states() const { return out.events("state"); }

  // Drives `task` to its end in virtual time; returns its result or rethrows its error.
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt.run(std::move(task));
  }

  // Puts the catalog songs `ids` into a new queue object standing at `index` and observes it, as
  // the start operations do.
  void load(const std::vector<std::string>& ids, std::size_t index = 0) {
    std::vector<QueueEntry> entries;
    for (const std::string& id : ids) {
      std::optional<Song> song = Simulator::catalogSong(id);
      if (!song) throw std::invalid_argument("not in the simulated catalog: " + id);
      entries.push_back(QueueEntry{Item{std::move(*song)}});
    }
    sim.setQueueEntries(std::move(entries), index);
    music.watchQueue();
  }

  // Starts the player directly (no state event of the engine's own) and runs until its position
  // has started to advance.
  void playNow() {
    run(player().play());
    for (int i = 0; i < 10000 && !sim.lastStart(); ++i) rt.runFor(std::chrono::milliseconds(1));
    if (!sim.lastStart()) throw std::logic_error("the simulated player did not start");
  }
};

}  // namespace sonovel::test
