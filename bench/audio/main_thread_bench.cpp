// The worst block of the main thread while the engine drives the GStreamer player: the agent's
// own wiring (the engine, the simulated catalog, the player that sounds) in this process, its
// main loop run one handler at a time and each handler timed. Arms and hand-offs, then a pause,
// a resume, a seek and a skip, against a private PulseAudio.
//
// Usage: bench_audio_main_thread <sonovel-gst.so> [cycles]
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "music/music.hpp"
#include "platform/gst/gst_player.hpp"
#include "platform/sim/simulator.hpp"
#include "private_pulse.hpp"
#include "recording.hpp"
#include "runtime/asio_runtime.hpp"
#include "stats.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace std::chrono_literals;

namespace {

// Voluntary and involuntary context switches of this thread so far: a call that waited on a lock
// or a system call switches voluntarily; one that the scheduler put aside, involuntarily.
std::pair<long, long> switches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nvcsw, usage.ru_nivcsw};
}

struct Timing {
  std::vector<double> all;     // ms
  std::vector<double> waited;  // ms of those that waited (switched voluntarily)
  std::vector<double> set;     // ms of those that were set aside by the scheduler only
  std::vector<double> ran;     // ms of those that did neither

  void add(double ms, std::pair<long, long> before, std::pair<long, long> after) {
    all.push_back(ms);
    if (after.first > before.first) {
      waited.push_back(ms);
    } else if (after.second > before.second) {
      set.push_back(ms);
    } else {
      ran.push_back(ms);
    }
  }
};

void printTiming(const char* name, const Timing& t) {
  std::printf("| %s | %zu | %.3f | %.3f | %.3f | %zu, max %.3f | %zu, max %.3f |\n", name,
              t.all.size(), audio::quantile(t.all, 0.5), audio::quantile(t.all, 0.99),
              audio::quantile(t.ran, 1.0), t.waited.size(), audio::quantile(t.waited, 1.0),
              t.set.size(), audio::quantile(t.set, 1.0));
}

struct Loop {
  explicit Loop(AsioRuntime& runtime) : rt(runtime) {}

  AsioRuntime& rt;
  Timing handlers;
  // What the loop was waiting for when its longest handler ran.
  std::string phase;
  std::string longestPhase;
  double longestMs = 0.0;

  // Runs the main loop until `done`, timing every handler it runs.
  void runUntil(const std::function<bool()>& done) {
    auto guard = asio::make_work_guard(rt.context());
    rt.context().restart();
    while (!done()) {
      const auto before = switches();
      const auto t0 = std::chrono::steady_clock::now();
      if (rt.context().poll_one() == 0) {
        std::this_thread::sleep_for(50us);
        continue;
      }
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      handlers.add(ms, before, switches());
      if (ms > longestMs) {
        longestMs = ms;
        longestPhase = phase;
      }
    }
  }

  template <class T>
  void await(asio::awaitable<T> operation) {
    bool done = false;
    asio::co_spawn(
        rt.executor(),
        [&, op = std::move(operation)]() mutable -> asio::awaitable<void> {
          co_await std::move(op);
          done = true;
        },
        asio::detached);
    runUntil([&] { return done; });
  }

  void wait(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    runUntil([&] { return std::chrono::steady_clock::now() >= end; });
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <sonovel-gst.so> [cycles]\n", argv[0]);
    return 2;
  }
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 20;
  if (!audio::PrivatePulse::installed()) {
    std::printf("pulseaudio is not installed: no main-thread figures\n");
    return 0;
  }
  audio::PrivatePulse pulse;
  ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);

  AsioRuntime rt;
  Simulator simulator(rt);
  gst::GstPlayer player(rt, {argv[1], gst::SinkChoice::soundServer, {}});
  MusicService& simulated = simulator.service();
  MusicService service{player, simulated.catalog, simulated.account, simulated.webApi,
                       simulated.history};
  const EngineListener silent;
  Music music(rt, service, silent);
  music.start();
  Loop loop(rt);

  // The first arm loads GStreamer (on the backend's thread); its handlers count like the rest.
  std::map<std::string, Timing> calls;
  auto timed = [&](const char* name, auto&& call) {
    const auto before = switches();
    const auto t0 = std::chrono::steady_clock::now();
    call();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    calls[name].add(ms, before, switches());
  };
  for (int i = 0; i < cycles; ++i) {
    const std::string song = std::to_string(200 + i);
    loop.phase = "cycle " + std::to_string(i) + ": arm";
    loop.await(music.arm({song}, 0));
    loop.phase = "cycle " + std::to_string(i) + ": handoff";
    loop.await(music.handoff({song}, 0, i % 2 ? 3.0 : 60.0, audio::wallMs()));
    loop.phase = "cycle " + std::to_string(i) + ": playing after the hand-off";
    loop.wait(100ms);
    for (int r = 0; r < 50; ++r) timed("playbackTime()", [&] { player.playbackTime(); });
    timed("pause()", [&] { player.pause(); });
    loop.phase = "cycle " + std::to_string(i) + ": paused";
    loop.wait(20ms);
    loop.phase = "cycle " + std::to_string(i) + ": resume";
    loop.await(music.resume());
    loop.phase = "cycle " + std::to_string(i) + ": playing";
    loop.wait(50ms);
    timed("setPlaybackTime() while playing", [&] { player.setPlaybackTime(30.0); });
    loop.phase = "cycle " + std::to_string(i) + ": playing";
    loop.wait(50ms);
    loop.phase = "cycle " + std::to_string(i) + ": next";
    loop.await(music.next());
    loop.phase = "cycle " + std::to_string(i) + ": playing";
    loop.wait(50ms);
    timed("stop()", [&] { player.stop(); });
  }

  std::printf("\n## Main thread while the engine drives the GStreamer player (%d cycles)\n\n",
              cycles);
  std::printf(
      "| what | n | p50 ms | p99 ms | max ms, never switched | waited (switched voluntarily) | "
      "set aside by the scheduler only |\n|---|---|---|---|---|---|---|\n");
  printTiming("every main-loop handler (engine and player)", loop.handlers);
  std::printf("\nThe longest handler (%.3f ms) ran during %s.\n", loop.longestMs,
              loop.longestPhase.c_str());
  for (const auto& [name, timing] : calls) printTiming(name.c_str(), timing);
  music.stop();
  loop.wait(50ms);

  // The first 40 ms of the position after play() returns, read every 0.2 ms: does it tick, stall,
  // then really start? The engine's watch counts nothing until the position is 2 ms past the seek,
  // and restarts its samples when two of them differ by less than 0.5 ms.
  int stalledAfterTick = 0, watchRestarts = 0;
  std::vector<double> tickMs, stallMs, firstMoveMs;
  for (int i = 0; i < cycles; ++i) {
    const Song song = *Simulator::catalogSong(std::to_string(300 + i));
    player.setQueue({song}, song);
    loop.await(player.prepareToPlay());
    player.setPlaybackTime(10.0);
    loop.await(player.play());
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::pair<double, double>> samples;  // ms since play() returned, position - 10 (ms)
    while (std::chrono::steady_clock::now() - t0 < 40ms) {
      const double p = (player.playbackTime() - 10.0) * 1000.0;
      samples.emplace_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
          p);
      std::this_thread::sleep_for(200us);
    }
    if (std::getenv("SONOVEL_DUMP") && i < 3) {
      for (const auto& [t, p] : samples) std::printf("%d %.3f %.3f\n", i, t, p);
    }
    // Holds: the position stays the same for 1 ms or more once it has moved. A hold that begins
    // at or below 2 ms is the early tick the watch never counts; one above would restart its
    // start samples.
    double firstMove = NAN, holdFrom = NAN, holdAt = 0.0;
    bool early = false, late = false;
    for (std::size_t k = 1; k < samples.size(); ++k) {
      const auto [t, p] = samples[k];
      if (std::isnan(firstMove) && p > 0.0) firstMove = t;
      if (std::isnan(firstMove)) continue;
      if (p - samples[k - 1].second < 1e-6) {
        if (std::isnan(holdFrom)) {
          holdFrom = samples[k - 1].first;
          holdAt = samples[k - 1].second;
        }
        continue;
      }
      if (!std::isnan(holdFrom) && t - holdFrom >= 1.0) {
        if (holdAt <= 2.0) {
          early = true;
          tickMs.push_back(holdAt);
          stallMs.push_back(t - holdFrom);
        } else {
          late = true;
        }
      }
      holdFrom = NAN;
    }
    if (!std::isnan(firstMove)) firstMoveMs.push_back(firstMove);
    stalledAfterTick += early ? 1 : 0;
    watchRestarts += late ? 1 : 0;
    player.stop();
    loop.wait(30ms);
  }
  std::printf("\n## The position right after play() returns (%d starts, read every 0.2 ms)\n\n",
              cycles);
  std::printf("| measure | figure |\n|---|---|\n");
  std::printf("| first movement after play() returns, p50 / max | %.2f / %.2f ms |\n",
              audio::quantile(firstMoveMs, 0.5), audio::quantile(firstMoveMs, 1.0));
  std::printf("| starts whose position ticked, then held 1 ms or more at or below 2 ms | %d |\n",
              stalledAfterTick);
  std::printf("| their tick before the hold, p50 / max | %.2f / %.2f ms |\n",
              audio::quantile(tickMs, 0.5), audio::quantile(tickMs, 1.0));
  std::printf("| their hold, p50 / max | %.2f / %.2f ms |\n", audio::quantile(stallMs, 0.5),
              audio::quantile(stallMs, 1.0));
  std::printf("| starts with a hold of 1 ms or more above 2 ms (the watch would restart) | %d |\n",
              watchRestarts);

  // The silence between one song's end and the next one's start (a new pipeline each).
  audio::Recorder recorder(pulse.server());
  struct Transition {
    double fromMs;
    double toMs;
  };
  std::vector<Transition> transitions;
  for (int i = 0; i < 10; ++i) {
    Song first = *Simulator::catalogSong(std::to_string(400 + i));
    Song second = *Simulator::catalogSong(std::to_string(500 + i));
    first.duration = 1.3;
    player.setQueue({first, second}, first);
    player.setPlaybackTime(0.8);
    loop.await(player.play());
    const double playedMs = audio::wallMs();
    const auto queue = player.queue();
    loop.runUntil([&] {
      const auto entry = queue->currentEntry();
      return entry && entry->item && std::get<Song>(*entry->item).id == second.id;
    });
    const double nextMs = audio::wallMs();
    loop.wait(300ms);
    player.stop();
    loop.wait(100ms);
    transitions.push_back({playedMs + 100.0, nextMs + 100.0});
  }
  recorder.stop();
  std::vector<double> gaps;
  for (const auto& t : transitions) {
    const auto from = recorder.soundAfter(t.fromMs);
    if (!from) continue;
    const auto& samples = recorder.samples();
    const auto span = static_cast<std::size_t>((t.toMs - t.fromMs) * 48.0);
    std::size_t run = 0, longest = 0;
    for (std::size_t k = *from; k < std::min(samples.size(), *from + span); ++k) {
      run = std::abs(samples[k]) < 300 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    gaps.push_back(static_cast<double>(longest) / 48.0);
  }
  std::printf("\n## Silence between a song's end and the next song (%zu transitions)\n\n",
              gaps.size());
  std::printf("| p50 | p95 | max |\n|---|---|---|\n| %.2f ms | %.2f ms | %.2f ms |\n",
              audio::quantile(gaps, 0.5), audio::quantile(gaps, 0.95), audio::quantile(gaps, 1.0));
  return 0;
}
