#pragma once

// The engine's own test rig, with the music service reached through the C bridge: the engine's
// playback tests compiled against this header run the adapters of platform/apple over the
// simulator-backed bridge, unchanged. Everything but MusicRig comes from the engine's fixture.
#define MusicRig SimulatorMusicRig
#include "../../../../music/fixture.hpp"
#undef MusicRig

#include "platform/apple/apple_music_service.hpp"
#include "platform/apple/sim_musickit.hpp"

namespace sonovel::test {

// As the engine's MusicRig, but the engine talks to ApplePlayer and friends, which talk to the
// simulator through the bridge. `sim` is the simulator behind the bridge (its knobs, log and
// hooks work as usual); `kit` is the bridge and its probe. Built with
// SONOVEL_BRIDGE_ONE_QUEUE_OBJECT, the bridge keeps one queue object across new queues, as the
// platform may.
// Not thread-safe; use from the test's thread only.
struct MusicRig {
  explicit MusicRig(SimConfig config = {})
      : sim(rt, withLog(std::move(config))),
        kit(rt, sim),
        apple(rt),
        music(rt, apple.service(), listener) {
#ifdef SONOVEL_BRIDGE_ONE_QUEUE_OBJECT
    kit.oneQueueObject = true;
#endif
  }

  VirtualRuntime rt;
  Simulator sim;
  SimMusicKit kit;
  apple::AppleMusicService apple;
  Recorder out;
  std::vector<MonoTime> lineTimes;  // lineTimes[i]: when out.lines[i] was written
  // Records each report as its event line, with the virtual time it was written at.
  EventWriter listener{[this](const nlohmann::json& line) {
    out.lines.push_back(line);
    lineTimes.push_back(rt.monoNow());
  }};
  Music music;

  Player& player() {
    return apple.service().player;
  }
  std::vector<nlohmann::json> states() const {
    return out.events("state");
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return rt.run(std::move(task));
  }

  // Puts the catalog songs `ids` into a new queue object of the simulator standing at `index`
  // and observes it, as the start operations do.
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

  void playNow() {
    run(player().play());
    for (int i = 0; i < 10000 && !sim.lastStart(); ++i) rt.runFor(std::chrono::milliseconds(1));
    if (!sim.lastStart()) throw std::logic_error("the simulated player did not start");
  }
};

}  // namespace sonovel::test
