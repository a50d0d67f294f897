// Hand-offs through the built agent, heard: a private PulseAudio, a recorder of its output, and
// the agent's replies set against what the recording shows. Also start-up, memory and CPU of the
// agent that sounds beside the one with the simulated player. Prints tables; nothing passes or
// fails on a figure.
//
// Usage: bench_audio_handoff <sonovel-agent> <sonovel-agent-sim> [hand-offs of each kind]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.hpp"
#include "platform/gst/song_tone.hpp"
#include "private_pulse.hpp"
#include "recording.hpp"
#include "stats.hpp"

using namespace sonovel::audio;
using namespace std::chrono_literals;

namespace {

double monoMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double rssMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return NAN;
}

// User + system CPU seconds of `pid` so far.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void printRow(const char* name, const std::vector<double>& values, const char* unit) {
  std::printf("| %s | %.2f | %.2f | %.2f | %zu | %s |\n", name, quantile(values, 0.5),
              quantile(absolute(values), 0.95), quantile(absolute(values), 1.0), values.size(),
              unit);
}

nlohmann::json request(AgentProcess& agent, int& id, nlohmann::json body) {
  body["id"] = ++id;
  agent.send(body);
  auto reply = agent.reply(id, 20s);
  if (!reply || (*reply)["ok"] != true) {
    throw std::runtime_error("no good reply to " + body.dump() + ": " +
                             (reply ? reply->dump() : "none"));
  }
  return (*reply)["result"];
}

// Start-up to the ready line, in ms.
double startupMs(const std::string& binary, const std::vector<std::string>& env) {
  const double t0 = monoMs();
  AgentProcess agent(binary, env);
  if (!agent.next(10s)) throw std::runtime_error("no ready line");
  return monoMs() - t0;
}

struct Handoff {
  bool near = false;
  double estimateMinusHeardMs = NAN;  // startedAtMs − recorded start
  double heardMinusHostMs = NAN;      // heard position − the host's timeline, at a burst
  double leadMs = NAN;                // the reply's measured lead
  double callToHeardMs = NAN;         // recorded start − callMs
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <sonovel-agent> <sonovel-agent-sim> [count]\n", argv[0]);
    return 2;
  }
  const std::string agentPath = argv[1];
  const std::string simPath = argv[2];
  const int count = argc > 3 ? std::atoi(argv[3]) : 25;
  if (!PrivatePulse::installed()) {
    std::printf("pulseaudio is not installed: no audio benchmarks\n");
    return 0;
  }
  PrivatePulse pulse;
  const std::vector<std::string> env = {"PULSE_SERVER=" + pulse.server()};

  // Start-up, interleaved so that drift of the machine touches both alike.
  std::vector<double> startGst, startSim;
  for (int i = 0; i < 21; ++i) {
    const double a = startupMs(agentPath, env);
    const double b = startupMs(simPath, env);
    if (i > 0) {  // the first pair warms the caches
      startGst.push_back(a);
      startSim.push_back(b);
    }
  }
  std::printf("\n## Start-up to the ready line (ms, %zu runs each, interleaved)\n\n",
              startGst.size());
  std::printf("| agent | p50 | p95 | max |\n|---|---|---|---|\n");
  std::printf("| sonovel-agent | %.2f | %.2f | %.2f |\n", quantile(startGst, 0.5),
              quantile(startGst, 0.95), quantile(startGst, 1.0));
  std::printf("| sonovel-agent-sim | %.2f | %.2f | %.2f |\n", quantile(startSim, 0.5),
              quantile(startSim, 0.95), quantile(startSim, 1.0));

  // Memory and CPU, then the hand-offs, on one fresh agent that sounds, recorded throughout.
  Recorder recorder(pulse.server());
  AgentProcess agent(agentPath, env);
  if (!agent.next(10s)) throw std::runtime_error("no ready line");
  int id = 0;
  std::this_thread::sleep_for(2s);
  const double idleRss = rssMiB(agent.pid());
  const double idleCpu0 = cpuSeconds(agent.pid());
  std::this_thread::sleep_for(5s);
  const double idleCpu = (cpuSeconds(agent.pid()) - idleCpu0) / 5.0 * 100.0;

  std::mt19937 random(7);
  std::uniform_real_distribution<double> age(0.0, 300.0), fraction(0.0, 1.0);
  struct Sent {
    double position;
    double sampledAtMs;
    double sentMs;
    nlohmann::json result;
  };
  std::vector<Sent> sent;
  double playingCpu = NAN, playingRss = NAN;
  for (int i = 0; i < 2 * count; ++i) {
    const bool near = i % 2 == 1;
    const std::string song = std::to_string(100 + i);
    request(agent, id, {{"cmd", "arm"}, {"ids", {song}}});
    // Near: a few seconds into the song (the armed song stands at 0); far: a minute in.
    const double position = (near ? 2.0 : 60.0) + fraction(random);
    const double sampledAtMs = wallMs() - age(random);
    const double sentMs = wallMs();
    const auto result = request(agent, id,
                                {{"cmd", "handoff"},
                                 {"ids", {song}},
                                 {"position", position},
                                 {"sampledAtMs", sampledAtMs}});
    if (i == 0) {
      // CPU and memory while the first song plays.
      const double cpu0 = cpuSeconds(agent.pid());
      std::this_thread::sleep_for(5s);
      playingCpu = (cpuSeconds(agent.pid()) - cpu0) / 5.0 * 100.0;
      playingRss = rssMiB(agent.pid());
    } else {
      std::this_thread::sleep_for(1300ms);
    }
    sent.push_back(Sent{position, sampledAtMs, sentMs, result});
  }
  request(agent, id, {{"cmd", "stop"}});
  std::this_thread::sleep_for(2s);
  const double afterRss = rssMiB(agent.pid());
  recorder.stop();

  // The recording is read once it is complete.
  std::vector<Handoff> handoffs;
  for (const auto& [position, sampledAtMs, sentMs, result] : sent) {
    Handoff h;
    h.near = result.value("near", false);
    handoffs.push_back(h);
    if (!result.contains("startedAtMs")) continue;
    const double target = result["target"].get<double>();
    const auto start = recorder.soundAfter(sentMs);
    if (!start) continue;
    const double heardMs = recorder.timeOf(*start);
    auto& last = handoffs.back();
    last.estimateMinusHeardMs = result["startedAtMs"].get<double>() - heardMs;
    last.callToHeardMs = heardMs - result["callMs"].get<double>();
    if (result.contains("lead")) last.leadMs = result["lead"].get<double>() * 1000.0;
    const auto end = *start + static_cast<std::size_t>(1.2 * sonovel::gst::kSampleRate);
    const auto markers = markersIn(recorder.samples(), *start, end);
    if (!markers.empty() && markers[0].second == static_cast<std::int64_t>(target) + 1) {
      const double markerMs = recorder.timeOf(markers[0].at);
      const double hostPosition = position + (markerMs - sampledAtMs) / 1000.0;
      last.heardMinusHostMs = (static_cast<double>(markers[0].second) - hostPosition) * 1000.0;
    }
  }

  std::printf("\n## Memory and CPU of sonovel-agent (with a sound server)\n\n");
  std::printf("| measure | figure |\n|---|---|\n");
  std::printf("| idle RSS 2 s after start | %.1f MiB |\n", idleRss);
  std::printf("| idle CPU over 5 s | %.3f %% |\n", idleCpu);
  std::printf("| RSS while the first song plays | %.1f MiB |\n", playingRss);
  std::printf("| CPU while playing, over 5 s | %.2f %% |\n", playingCpu);
  std::printf("| RSS 2 s after stop, after %zu hand-offs | %.1f MiB |\n", handoffs.size(),
              afterRss);

  std::printf("\n## The first hand-offs after a fresh start (heard − host's timeline, ms)\n\n");
  std::printf("| kind | 1st | 2nd | 3rd | 4th | 5th |\n|---|---|---|---|---|---|\n");
  for (const bool near : {false, true}) {
    std::printf("| %s |", near ? "near" : "far");
    int n = 0;
    for (const auto& h : handoffs) {
      if (h.near != near || n >= 5) continue;
      std::printf(" %.1f |", h.heardMinusHostMs);
      ++n;
    }
    std::printf("\n");
  }

  // A learned lead moves 0.4 of the way per hand-off: from 0.9 s it needs about 12 to come within
  // a few ms of a start delay of a few ms.
  constexpr int kSettle = 12;
  std::vector<double> estimate, callToHeard, leads, heardFar, heardNear;
  int farSeen = 0, nearSeen = 0, unconfirmed = 0;
  for (const auto& h : handoffs) {
    if (std::isnan(h.estimateMinusHeardMs)) ++unconfirmed;
    if (!std::isnan(h.estimateMinusHeardMs)) estimate.push_back(h.estimateMinusHeardMs);
    if (!std::isnan(h.callToHeardMs)) callToHeard.push_back(h.callToHeardMs);
    if (!std::isnan(h.leadMs)) leads.push_back(h.leadMs);
    int& seen = h.near ? nearSeen : farSeen;
    if (seen++ < kSettle || std::isnan(h.heardMinusHostMs)) continue;
    (h.near ? heardNear : heardFar).push_back(h.heardMinusHostMs);
  }
  std::printf(
      "\n## Hand-offs through the binary, recorded (%zu, %d not confirmed or not heard)\n\n",
      handoffs.size(), unconfirmed);
  std::printf(
      "| measure | p50 | p95 of abs | max of abs | n | unit |\n|---|---|---|---|---|---|\n");
  printRow("startedAtMs − recorded start", estimate, "ms");
  printRow("recorded start − callMs (the player's real start delay)", callToHeard, "ms");
  printRow("reply's lead", leads, "ms");
  printRow("heard − host's timeline, far, after 12 to settle", heardFar, "ms");
  printRow("heard − host's timeline, near, after 12 to settle", heardNear, "ms");
  return 0;
}
