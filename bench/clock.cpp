// Accuracy of "clock" on virtual time with late reads of the playback time injected: the
// reported position against the simulator's true position at the reported atMs.
//
// Usage: bench_clock [calls per case]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "music/music.hpp"
#include "platform/sim/simulator.hpp"
#include "runtime/virtual_runtime.hpp"
#include "stats.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::bench;
using namespace std::chrono_literals;

namespace {

struct Case {
  std::string name;
  int late;                     // how many of the ten reads are late
  std::chrono::nanoseconds by;  // how late each of them is
  bool lastRead;                // the late read is always the last one
  // Instead: every read late by a uniform draw from [0, jitter] (a busy main thread).
  std::chrono::nanoseconds jitter{0};
};

std::vector<double> errorsMs(const Case& c, int calls) {
  VirtualRuntime rt;
  Simulator sim(rt);
  const EngineListener silent;
  Music music(rt, sim.service(), silent);
  rt.run(music.arm({"180"}, 0));
  rt.run(sim.service().player.play());
  while (!sim.lastStart()) rt.runFor(1ms);

  std::mt19937_64 random(42);
  std::vector<double> errors;
  for (int n = 0; n < calls; ++n) {
    std::vector<std::chrono::nanoseconds> lateness(10, 0ns);
    if (c.jitter > 0ns) {
      std::uniform_int_distribution<std::int64_t> draw(0, c.jitter.count());
      for (auto& late : lateness) late = std::chrono::nanoseconds(draw(random));
    } else if (c.lastRead) {
      lateness.back() = c.by;
    } else {
      std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
      std::shuffle(order.begin(), order.end(), random);
      for (int i = 0; i < c.late; ++i) lateness[static_cast<std::size_t>(order[i])] = c.by;
    }
    sim.lateReads(lateness);
    const ClockReading result = rt.run(music.clock());
    // The truth at atMs: the true position now, less the time since atMs (the rate is 1).
    const double truth = sim.truePosition() - (rt.nowMs() - result.atMs) / 1000;
    errors.push_back((result.position - truth) * 1000);
    // Hosts ask now and then; let some time pass between calls.
    rt.runFor(10ms);
  }
  return errors;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::vector<Case> cases = {
      {"no late read", 0, 0ns, false},
      {"1 of 10 late by 20 ms", 1, 20ms, false},
      {"3 of 10 late by 20 ms", 3, 20ms, false},
      {"the last of 10 late by 20 ms", 1, 20ms, true},
      {"4 of 10 late by 20 ms", 4, 20ms, false},
      {"5 of 10 late by 20 ms", 5, 20ms, false},
      {"every read late by 0-2 ms", 0, 0ns, false, 2ms},
      {"every read late by 0-10 ms", 0, 0ns, false, 10ms},
  };
  Table table("clock accuracy, virtual time, " + std::to_string(calls) +
                  " calls per case: reported position - truth at atMs (ms)",
              {"late reads", "p50 |err|", "p95 |err|", "max |err|", "mean err (signed)"});
  for (const auto& c : cases) {
    const auto errors = errorsMs(c, calls);
    std::vector<double> absolute;
    double sum = 0;
    for (double e : errors) {
      absolute.push_back(std::abs(e));
      sum += e;
    }
    table.row({c.name, fmt(quantile(absolute, 0.5), 3), fmt(quantile(absolute, 0.95), 3),
               fmt(maximum(absolute), 3), fmt(sum / static_cast<double>(errors.size()), 3)});
  }
  table.print();
  return 0;
}
