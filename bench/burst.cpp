// A burst of "state" requests written by a writer thread while the replies are read: lines per
// second, and whether every reply arrived exactly once. Written twice over: in 64 KiB writes, and
// one write per request as a host writes them. The echo child is the floor of the pipes; the
// thread-model child (a reader thread handing each line to a main loop, which answers a fixed
// line) is the floor of the agent's shape, and the agent's rate is given as a ratio of it.
//
// Usage: bench_burst <agent> <echo child> <thread-model child> [requests] [rounds] [other agent]
// An other agent (an earlier build, say) runs in the same rounds, for a comparison in one run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "child.hpp"
#include "proc.hpp"
#include "stats.hpp"

using namespace sonovel::bench;

namespace {

struct BurstResult {
  double seconds = 0;
  long long replies = 0;
  long long missing = 0;
  long long duplicates = 0;
  long long otherLines = 0;
  long peakRssKb = -1;
  double mainCpuUs = 0;   // main thread's CPU time per request
  double otherCpuUs = 0;  // the other threads' (the reader's) CPU time per request
  bool timedOut = false;
};

enum class Writes { chunks, perRequest };

BurstResult burst(Child& child, int requests, Writes writes) {
  std::string all;
  std::vector<std::size_t> ends;
  all.reserve(static_cast<std::size_t>(requests) * 32);
  ends.reserve(static_cast<std::size_t>(requests));
  for (int n = 1; n <= requests; ++n) {
    all += "{\"id\":" + std::to_string(n) + ",\"cmd\":\"state\"}\n";
    ends.push_back(all.size());
  }

  std::vector<int> seen(static_cast<std::size_t>(requests) + 1, 0);
  BurstResult result;
  const ThreadTotals before = threadTotals(child.pid());
  const double begin = monoNs();
  std::thread writer([&] {
    const std::string_view bytes(all);
    if (writes == Writes::chunks) {
      constexpr std::size_t kChunk = 64 * 1024;
      for (std::size_t at = 0; at < bytes.size(); at += kChunk)
        child.write(bytes.substr(at, kChunk));
      return;
    }
    std::size_t at = 0;
    for (const std::size_t end : ends) {
      child.write(bytes.substr(at, end - at));
      at = end;
    }
  });
  long long distinct = 0;
  while (distinct < requests) {
    auto line = child.readLine(30000);
    if (!line) {
      result.timedOut = true;
      break;
    }
    const long long id = numberAfter(*line, "\"id\":");
    if (id < 1 || id > requests) {
      ++result.otherLines;
      continue;
    }
    ++result.replies;
    if (seen[static_cast<std::size_t>(id)]++ == 0) ++distinct;
  }
  result.seconds = (monoNs() - begin) / 1e9;
  writer.join();
  result.peakRssKb = statusKb(child.pid(), "VmHWM");
  const ThreadTotals after = threadTotals(child.pid());
  result.mainCpuUs = (after.mainRunNs - before.mainRunNs) / 1e3 / requests;
  result.otherCpuUs =
      ((after.runNs - after.mainRunNs) - (before.runNs - before.mainRunNs)) / 1e3 / requests;
  // Anything still on its way would be a duplicate.
  while (auto line = child.readLine(200)) {
    const long long id = numberAfter(*line, "\"id\":");
    if (id >= 1 && id <= requests) {
      ++result.replies;
      ++seen[static_cast<std::size_t>(id)];
    }
  }
  for (int n = 1; n <= requests; ++n) {
    if (seen[static_cast<std::size_t>(n)] == 0) ++result.missing;
    if (seen[static_cast<std::size_t>(n)] > 1)
      result.duplicates += seen[static_cast<std::size_t>(n)] - 1;
  }
  return result;
}

struct Peer {
  std::string name;
  std::string path;
  bool writesReady;  // the agent's first line is its ready event
  std::vector<BurstResult> runs;
};

// The round of median rate among a peer's rounds.
const BurstResult& medianRun(const std::vector<BurstResult>& runs) {
  std::vector<const BurstResult*> sorted;
  for (const auto& run : runs) sorted.push_back(&run);
  std::sort(sorted.begin(), sorted.end(),
            [](const BurstResult* a, const BurstResult* b) { return a->seconds < b->seconds; });
  return *sorted[sorted.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s <agent> <echo child> <thread-model child> [requests] [rounds] "
                 "[other agent]\n",
                 argv[0]);
    return 2;
  }
  const int requests = argc > 4 ? std::atoi(argv[4]) : 100000;
  // Rounds interleave the peers, so that load from elsewhere on the machine hits each alike.
  const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  const char* otherAgent = argc > 6 ? argv[6] : nullptr;

  bool ok = true;
  for (const Writes writes : {Writes::perRequest, Writes::chunks}) {
    std::vector<Peer> peers = {{"echo child (pipes floor)", argv[2], false, {}},
                               {"thread-model child (floor)", argv[3], false, {}},
                               {"agent", argv[1], true, {}}};
    if (otherAgent != nullptr) peers.push_back({"other agent", otherAgent, true, {}});
    for (int round = 0; round < rounds; ++round) {
      for (auto& peer : peers) {
        Child child({peer.path});
        if (peer.writesReady && !child.readLine(10000)) {
          std::fprintf(stderr, "the agent wrote no ready line\n");
          return 1;
        }
        peer.runs.push_back(burst(child, requests, writes));
      }
    }
    const std::string how =
        writes == Writes::perRequest ? "one write per request" : "64 KiB writes";
    Table table("burst of " + std::to_string(requests) + " \"state\" requests, " + how +
                    ", median of " + std::to_string(rounds) + " rounds, on CPUs " + cpuNote(),
                {"peer", "seconds", "lines/s", "lines/s min-max", "vs thread floor", "replies",
                 "missing", "dup", "other", "peak RSS MiB", "CPU us/line main + others", "target"});
    double floorRate = 0;
    for (const auto& peer : peers) {
      std::vector<double> rates;
      bool peerOk = true;
      for (const auto& run : peer.runs) {
        rates.push_back(requests / run.seconds);
        peerOk = peerOk && !run.timedOut && run.missing == 0 && run.duplicates == 0;
      }
      const BurstResult& r = medianRun(peer.runs);
      const double rate = requests / r.seconds;
      if (peer.name.rfind("thread-model", 0) == 0) floorRate = rate;
      const bool isAgent = peer.writesReady;
      std::string target;
      if (isAgent) {
        ok = ok && peerOk;
        const double ratio = rate / floorRate;
        target = writes == Writes::perRequest
                     ? std::string(ratio >= 0.5 ? ">= 0.5x thread floor: met"
                                                : ">= 0.5x thread floor: MISSED")
                     : std::string(rate >= 200000 ? ">= 200000/s: met" : ">= 200000/s: MISSED");
        target += peerOk ? ", each reply once" : ", REPLIES LOST OR REPEATED";
      }
      table.row(
          {peer.name, fmt(r.seconds, 3), fmt(rate, 0),
           fmt(*std::min_element(rates.begin(), rates.end()), 0) + "-" + fmt(maximum(rates), 0),
           floorRate > 0 && peer.name.rfind("echo", 0) != 0 ? fmt(rate / floorRate, 2) + "x" : "",
           std::to_string(r.replies), std::to_string(r.missing), std::to_string(r.duplicates),
           std::to_string(r.otherLines), fmt(r.peakRssKb / 1024.0, 1),
           fmt(r.mainCpuUs, 2) + " + " + fmt(r.otherCpuUs, 2), target});
    }
    table.print();
  }
  return ok ? 0 : 1;
}
