#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "music/backends.hpp"
#include "music/music.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"
#include "support/recording_listener.hpp"

namespace sonovel::test {

// The default simulator settings with the changes `tweak` makes:
// MusicRig rig(GetParam(), simConfig([](SimConfig& c) { c.rate = 1.5; }));
template <class Tweak>
sim::SimConfig simConfig(Tweak tweak) {
  sim::SimConfig config;
  tweak(config);
  return config;
}

inline sim::SimConfig withLog(sim::SimConfig config) {
  config.keepLog = true;
  return config;
}

// `operation`, then the engine's forced state report, in the same run of the loop.
template <class T>
asio::awaitable<T> reportingAfter(Music& music, asio::awaitable<T> operation) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(operation);
    music.reportState();
  } else {
    T result = co_await std::move(operation);
    music.reportState();
    co_return result;
  }
}

// A Music engine on virtual time, playing on the simulator through `backend`, with every report
// it makes recorded together with the virtual time it was made at. `sim` is the simulator behind
// the backend (its knobs, log and hooks work whatever the backend). The engine is started, as the
// agent starts it: it ticks and follows the player's notices, so a forced report and an unforced
// one differ.
// Not thread-safe; use from the test's thread only.
struct MusicRig {
  explicit MusicRig(const Backend& backend, sim::SimConfig config = {})
      : sim(rt, withLog(std::move(config))),
        front(backend.make(rt, sim)),
        music(rt, front->service(), listener) {
    music.start();
  }

  VirtualRuntime rt;
  sim::Simulator sim;
  std::unique_ptr<ServiceFront> front;
  RecordingListener listener{rt};
  Music music;

  Player& player() { return front->service().player; }
  std::vector<StateSnapshot> states() const { return listener.states(); }

  // Drives `task` to its end in virtual time; returns its result or rethrows its error.
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt.run(std::move(task));
  }

  // Runs `operation`, one that changes the player, as a command does: once it has succeeded, the
  // forced state report that the command's row declares and serving makes (tests/channel hold
  // serving to it). The engine's operations report no state of their own.
  // The report is made in the same run as the operation's end, before anything posted meanwhile.
  template <class T>
  T command(asio::awaitable<T> operation) {
    return run(reportingAfter(music, std::move(operation)));
  }
  // The same for an operation that never waits.
  template <class Operation>
    requires std::is_invocable_v<Operation>
  void command(Operation operation) {
    operation();
    music.reportState();
  }

  // Puts the catalog songs `ids` into a new queue object of the simulator standing at `index` and
  // observes it, as the start operations do.
  void load(const std::vector<std::string>& ids, std::size_t index = 0) {
    std::vector<QueueEntry> entries;
    for (const std::string& id : ids) {
      std::optional<Song> song = sim::Simulator::catalogSong(id);
      if (!song) throw std::invalid_argument("not in the simulated catalog: " + id);
      entries.push_back(QueueEntry{Item{std::move(*song)}});
    }
    sim.setQueueEntries(std::move(entries), index);
    MusicTestSeam::watchQueue(music);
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
