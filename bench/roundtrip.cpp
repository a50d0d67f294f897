// Round trip of one request line and its reply, one at a time: the agent's "state" against a
// child that only echoes the line (the floor of the pipes and the scheduler), against the
// thread-model child (a reader thread handing each line to a main loop through an eventfd, which
// answers a fixed line: the floor of the agent's shape) and against mpv's JSON IPC reading a
// property.
//
// Usage: bench_roundtrip <agent> <echo child> <hop child> <thread-model child> [mpv] [round trips]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "child.hpp"
#include "stats.hpp"

using namespace sonovel::bench;

namespace {

struct Peer {
  std::string name;
  std::unique_ptr<Child> child;
  std::function<std::string(long long)> request;
  std::string idKey;  // the key before the number that matches a reply to its request
  std::vector<double> micros;
};

// Sends request n and waits for the line that answers it, skipping events in between.
double roundTrip(Peer& peer, long long n) {
  const std::string line = peer.request(n);
  const double begin = monoNs();
  peer.child->write(line);
  for (;;) {
    auto reply = peer.child->readLine();
    if (!reply) throw std::runtime_error(peer.name + ": no reply to request " + std::to_string(n));
    if (numberAfter(*reply, peer.idKey) == n) break;
  }
  return (monoNs() - begin) / 1e3;
}

bool executable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <agent> <echo child> <hop child> <thread-model child> [mpv] [round "
                 "trips]\n",
                 argv[0]);
    return 2;
  }
  const std::string agent = argv[1];
  const std::string echo = argv[2];
  const std::string hop = argv[3];
  const std::string threadModel = argv[4];
  const std::string mpv = argc > 5 ? argv[5] : "/usr/bin/mpv";
  const int count = argc > 6 ? std::atoi(argv[6]) : 2000;
  const int warmup = 200;
  // Measured in interleaved rounds, so that load from elsewhere on the machine hits every peer
  // alike.
  const int rounds = 10;

  std::vector<Peer> peers;
  auto stateRequest = [](long long n) {
    return "{\"id\":" + std::to_string(n) + ",\"cmd\":\"state\"}\n";
  };
  peers.push_back({"echo child (floor)",
                   std::make_unique<Child>(std::vector<std::string>{echo}),
                   stateRequest,
                   "\"id\":",
                   {}});
  peers.push_back({"reader thread + Asio post echo",
                   std::make_unique<Child>(std::vector<std::string>{hop}),
                   stateRequest,
                   "\"id\":",
                   {}});
  peers.push_back({"thread-model child (eventfd)",
                   std::make_unique<Child>(std::vector<std::string>{threadModel}),
                   stateRequest,
                   "\"id\":",
                   {}});
  peers.push_back({"agent \"state\"",
                   std::make_unique<Child>(std::vector<std::string>{agent}),
                   stateRequest,
                   "\"id\":",
                   {}});
  if (!peers.back().child->readLine(10000)) {  // the ready line
    std::fprintf(stderr, "the agent wrote no ready line\n");
    return 1;
  }
  const bool haveMpv = executable(mpv);
  if (haveMpv) {
    peers.push_back({"mpv get_property",
                     std::make_unique<Child>(
                         std::vector<std::string>{mpv, "--idle", "--no-video", "--ao=null",
                                                  "--no-config", "--input-ipc-client=fd://3"},
                         Child::Link::socketFd3),
                     [](long long n) {
                       return "{\"command\":[\"get_property\",\"volume\"],\"request_id\":" +
                              std::to_string(n) + "}\n";
                     },
                     "\"request_id\":",
                     {}});
  }

  long long next = 1;
  for (auto& peer : peers) {
    for (int i = 0; i < warmup; ++i) roundTrip(peer, next++);
  }
  for (int r = 0; r < rounds; ++r) {
    for (auto& peer : peers) {
      for (int i = 0; i < count / rounds; ++i) peer.micros.push_back(roundTrip(peer, next++));
    }
  }

  const double floorP50 = quantile(peers[0].micros, 0.5);
  const double threadFloorP50 = quantile(peers[2].micros, 0.5);
  Table table(
      "round trip of one request, " + std::to_string(count) + " sequential after " +
          std::to_string(warmup) + " warm-up, on CPUs " + cpuNote() + " (microseconds)",
      {"peer", "link", "p50", "p90", "p99", "max", "p50 / echo", "p50 / thread floor", "target"});
  for (const auto& peer : peers) {
    const double p50 = quantile(peer.micros, 0.5);
    const bool isAgent = peer.name.rfind("agent", 0) == 0;
    const double ratio = p50 / threadFloorP50;
    table.row({peer.name, peer.idKey == "\"request_id\":" ? "socketpair fd 3" : "pipes", fmt(p50),
               fmt(quantile(peer.micros, 0.9)), fmt(quantile(peer.micros, 0.99)),
               fmt(maximum(peer.micros)), fmt(p50 / floorP50, 2) + "x", fmt(ratio, 2) + "x",
               isAgent ? std::string(ratio <= 1.2 ? "<= 1.2x thread floor: met"
                                                  : "<= 1.2x thread floor: MISSED")
                       : ""});
  }
  if (!haveMpv) table.row({"mpv get_property", "-", "skipped: " + mpv + " not found"});
  table.print();
  return 0;
}
