// The worst block of the main thread while the engine drives the GStreamer player: the agent's
// own wiring (the engine, the simulated catalog, the player that sounds) in this process, its
// main loop run one handler at a time and each handler timed. Arms and hand-offs, then a pause,
// a resume, a seek and a skip, against a private PulseAudio.
//
// Usage: bench_audio_main_thread <sonovel-gst.so> [cycles]
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <cstdio>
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
using namespace std::chrono_literals;

namespace {

struct Loop {
  AsioRuntime& rt;
  std::vector<double> handlerMs;

  // Runs the main loop until `done`, timing every handler it runs.
  void runUntil(const std::function<bool()>& done) {
    auto guard = asio::make_work_guard(rt.context());
    rt.context().restart();
    while (!done()) {
      const auto t0 = std::chrono::steady_clock::now();
      if (rt.context().poll_one() == 0) {
        std::this_thread::sleep_for(50us);
        continue;
      }
      handlerMs.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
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
  gst::GstPlayer player(rt, {argv[1], gst::SinkChoice::automatic});
  MusicService& simulated = simulator.service();
  MusicService service{player, simulated.catalog, simulated.account, simulated.webApi,
                       simulated.history};
  Music music(rt, service, [](const nlohmann::json&) {});
  music.start();
  Loop loop{rt, {}};

  // The first arm loads GStreamer (on the backend's thread); its handlers count like the rest.
  std::map<std::string, std::vector<double>> calls;
  auto timed = [&](const char* name, auto&& call) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    calls[name].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  };
  for (int i = 0; i < cycles; ++i) {
    const std::string song = std::to_string(200 + i);
    loop.await(music.arm({song}, 0));
    loop.await(music.handoff({song}, 0, i % 2 ? 3.0 : 60.0, audio::wallMs()));
    loop.wait(100ms);
    for (int r = 0; r < 50; ++r) timed("playbackTime()", [&] { player.playbackTime(); });
    timed("pause()", [&] { player.pause(); });
    loop.wait(20ms);
    loop.await(music.resume());
    loop.wait(50ms);
    timed("setPlaybackTime() while playing", [&] { player.setPlaybackTime(30.0); });
    loop.wait(50ms);
    loop.await(music.next());
    loop.wait(50ms);
    timed("stop()", [&] { player.stop(); });
  }

  std::printf("\n## Main thread while the engine drives the GStreamer player (%d cycles)\n\n",
              cycles);
  std::printf("| what | n | p50 ms | p99 ms | max ms |\n|---|---|---|---|---|\n");
  std::printf("| every main-loop handler (engine and player) | %zu | %.3f | %.3f | %.3f |\n",
              loop.handlerMs.size(), audio::quantile(loop.handlerMs, 0.5),
              audio::quantile(loop.handlerMs, 0.99), audio::quantile(loop.handlerMs, 1.0));
  for (const auto& [name, values] : calls) {
    std::printf("| %s | %zu | %.3f | %.3f | %.3f |\n", name.c_str(), values.size(),
                audio::quantile(values, 0.5), audio::quantile(values, 0.99),
                audio::quantile(values, 1.0));
  }
  music.stop();
  return 0;
}
