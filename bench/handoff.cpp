// Hand-off accuracy on virtual time against the simulator's ground truth: how far the reported
// start (startedAtMs) lies from the true start, and how far the player's position lies from the
// host's timeline after each of 20 successive hand-offs, while the learned leads settle.
//
// Usage: bench_handoff [series per scenario]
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

constexpr int kHandoffs = 20;
constexpr double kSettledMs = 5.0;
// How long the host's position sample is old when the request arrives.
constexpr double kSampleAgeMs = 30.0;

enum class Kind {
  // The host moves playback here from elsewhere: the agent is stopped, the song armed a moment
  // before, and the song is tens of seconds in: a far seek (leadFar).
  far,
  // The host paused the agent for one to three seconds and hands the same song back on its own
  // timeline: a near seek (leadNear).
  near,
};

struct Scenario {
  std::string name;
  Kind kind;
  SimDelay latency;
};

struct HandoffFigures {
  double startErrorMs = NAN;     // startedAtMs - true start
  double positionErrorMs = NAN;  // player position - host timeline, 0.5 s after the reply
  double leadUsedMs = 0;         // the learned lead the seek used
  double trueLatencyMs = 0;      // from the play call to the true start
  bool near = false;
};

double wallOf(MonoTime mono) {
  return VirtualRuntime::kDefaultWallOriginMs +
         std::chrono::duration<double, std::milli>(mono).count();
}

std::vector<HandoffFigures> series(const Scenario& scenario, std::uint64_t seed) {
  VirtualRuntime rt;
  SimConfig config;
  config.seed = seed;
  config.startLatency = scenario.latency;
  Simulator sim(rt, config);
  const EngineListener silent;
  Music music(rt, sim.service(), silent);
  std::mt19937_64 random(seed * 7919 + 1);
  auto uniformMs = [&](double lo, double hi) {
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::uniform_real_distribution<double>(lo, hi)(random) * 1e6));
  };

  // The host's timeline of the current song: position 0 at wall time hostZeroMs.
  double hostZeroMs = 0;
  std::string id;
  auto handOff = [&]() {
    const double sampledAtMs = rt.nowMs() - kSampleAgeMs;
    const double position = (sampledAtMs - hostZeroMs) / 1000;
    HandoffFigures figures;
    const StartLeads leads = MusicTestSeam::leads(music);  // before the hand-off learns
    const double nearLead = leads.leadNear, farLead = leads.leadFar;
    const HandoffMeasurement result = rt.run(music.handoff({id}, 0, position, sampledAtMs));
    figures.near = result.near;
    figures.leadUsedMs = (figures.near ? nearLead : farLead) * 1000;
    const auto start = sim.lastStart();
    if (start && result.startedAtMs) {
      figures.startErrorMs = *result.startedAtMs - wallOf(start->at);
      figures.trueLatencyMs = wallOf(start->at) - result.callMs;
    }
    rt.runFor(500ms);
    figures.positionErrorMs = (sim.truePosition() - (rt.nowMs() - hostZeroMs) / 1000) * 1000;
    return figures;
  };

  std::vector<HandoffFigures> all;
  if (scenario.kind == Kind::far) {
    for (int i = 0; i < kHandoffs; ++i) {
      music.stop();
      id = std::to_string(150 + i);  // songs of 270 s and more
      rt.run(music.arm({id}, 0));
      rt.runFor(uniformMs(500, 2000));
      hostZeroMs = rt.nowMs() - 20000 - 1000.0 * i;
      all.push_back(handOff());
    }
  } else {
    id = "180";
    rt.run(music.arm({id}, 0));
    hostZeroMs = rt.nowMs() - 20000;
    handOff();  // gets the song playing; a far seek, not counted
    for (int i = 0; i < kHandoffs; ++i) {
      music.pause();
      rt.runFor(uniformMs(1000, 3000));
      all.push_back(handOff());
    }
  }
  return all;
}

// The first hand-off (1-based) from which the learned lead stays within kSettledMs of the mean
// true latency of the series, or 0 when it never does. With a jittered latency the position
// error of one hand-off cannot stay that small, so settling is judged on the lead itself.
int leadSettledAt(const std::vector<HandoffFigures>& figures) {
  double meanLatency = 0;
  for (const auto& f : figures) meanLatency += f.trueLatencyMs;
  meanLatency /= static_cast<double>(figures.size());
  int settled = 0;
  for (int i = static_cast<int>(figures.size()) - 1; i >= 0; --i) {
    if (std::abs(figures[static_cast<std::size_t>(i)].leadUsedMs - meanLatency) > kSettledMs) break;
    settled = i + 1;
  }
  return settled;
}

std::string met(bool ok, const std::string& target) {
  return target + (ok ? ": met" : ": MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::vector<Scenario> scenarios = {
      {"far, latency 60 +- 10 ms", Kind::far, {50ms, 70ms}},
      {"near, latency 60 +- 10 ms", Kind::near, {50ms, 70ms}},
      {"far, latency 60 ms fixed", Kind::far, {60ms, 60ms}},
      {"near, latency 60 ms fixed", Kind::near, {60ms, 60ms}},
  };

  Table summary(
      "hand-off accuracy, virtual time, " + std::to_string(seeds) + " series of " +
          std::to_string(kHandoffs) + " hand-offs per scenario (ms)",
      {"scenario", "|start err| p50", "p95", "max", "lead settled at (median/worst)",
       "|pos err| p50 all", "p95 all", "p50 settled", "p95 settled", "max settled", "targets"});
  std::vector<std::vector<std::vector<HandoffFigures>>> perScenario;
  for (const auto& scenario : scenarios) {
    std::vector<std::vector<HandoffFigures>> runs;
    std::vector<double> startErr, posAll, posLate;
    std::vector<double> settled;
    int never = 0;
    for (int s = 1; s <= seeds; ++s) {
      runs.push_back(series(scenario, static_cast<std::uint64_t>(s)));
      const auto& run = runs.back();
      const int k = leadSettledAt(run);
      if (k == 0) ++never;
      settled.push_back(k == 0 ? kHandoffs + 1 : k);
      for (std::size_t i = 0; i < run.size(); ++i) {
        if (!std::isnan(run[i].startErrorMs)) startErr.push_back(std::abs(run[i].startErrorMs));
        posAll.push_back(std::abs(run[i].positionErrorMs));
        if (k > 0 && static_cast<int>(i) + 1 >= k) {
          posLate.push_back(std::abs(run[i].positionErrorMs));
        }
      }
    }
    perScenario.push_back(std::move(runs));
    const double startP95 = quantile(startErr, 0.95);
    const double posP95 = quantile(posLate, 0.95);
    const double medianSettled = quantile(settled, 0.5);
    const double worstSettled = maximum(settled);
    auto settledText = [](double k) {
      return k > kHandoffs ? std::string("never") : "#" + fmt(k, 0);
    };
    summary.row({scenario.name, fmt(quantile(startErr, 0.5), 3), fmt(startP95, 3),
                 fmt(maximum(startErr), 3),
                 settledText(medianSettled) + " / " + settledText(worstSettled) + " (" +
                     std::to_string(never) + " never)",
                 fmt(quantile(posAll, 0.5), 2), fmt(quantile(posAll, 0.95), 2),
                 fmt(quantile(posLate, 0.5), 2), fmt(posP95, 2), fmt(maximum(posLate), 2),
                 met(startP95 <= 2, "start p95 <= 2") + ", " +
                     met(posP95 <= 5, "pos p95 <= 5 once settled")});
  }
  summary.print();

  std::vector<std::string> header = {"#"};
  for (const auto& scenario : scenarios) {
    header.push_back(scenario.name + ": lead used");
    header.push_back("|pos err| p95");
  }
  Table bySequence(
      "learned lead (mean over series) and position error (p95 over series) by "
      "hand-off number (ms)",
      header);
  for (int i = 0; i < kHandoffs; ++i) {
    std::vector<std::string> cells = {std::to_string(i + 1)};
    for (const auto& runs : perScenario) {
      double leadSum = 0;
      std::vector<double> err;
      for (const auto& run : runs) {
        leadSum += run[static_cast<std::size_t>(i)].leadUsedMs;
        err.push_back(std::abs(run[static_cast<std::size_t>(i)].positionErrorMs));
      }
      cells.push_back(fmt(leadSum / static_cast<double>(runs.size()), 1));
      cells.push_back(fmt(quantile(err, 0.95), 2));
    }
    bySequence.row(cells);
  }
  bySequence.print();
  return 0;
}
