// A burst of "state" requests written all at once by a writer thread while the replies are read:
// lines per second, and whether every reply arrived exactly once. The echo child gives the floor.
//
// Usage: bench_burst <agent> <echo child> [requests]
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

BurstResult burst(Child& child, int requests) {
  std::string all;
  all.reserve(static_cast<std::size_t>(requests) * 32);
  for (int n = 1; n <= requests; ++n)
    all += "{\"id\":" + std::to_string(n) + ",\"cmd\":\"state\"}\n";

  std::vector<int> seen(static_cast<std::size_t>(requests) + 1, 0);
  BurstResult result;
  const ThreadTotals before = threadTotals(child.pid());
  const double begin = monoNs();
  std::thread writer([&] {
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t at = 0; at < all.size(); at += kChunk) {
      child.write(std::string_view(all).substr(at, kChunk));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <agent> <echo child> [requests]\n", argv[0]);
    return 2;
  }
  const int requests = argc > 3 ? std::atoi(argv[3]) : 100000;

  Table table("burst of " + std::to_string(requests) +
                  " \"state\" requests written at once, on CPUs " + cpuNote(),
              {"peer", "seconds", "lines/s", "replies", "missing", "duplicates", "other lines",
               "peak RSS MiB", "CPU us/line main + others", "target"});
  {
    Child echo({argv[2]});
    const BurstResult r = burst(echo, requests);
    table.row({"echo child (floor)", fmt(r.seconds, 3), fmt(requests / r.seconds, 0),
               std::to_string(r.replies), std::to_string(r.missing), std::to_string(r.duplicates),
               std::to_string(r.otherLines), fmt(r.peakRssKb / 1024.0, 1),
               fmt(r.mainCpuUs, 2) + " + " + fmt(r.otherCpuUs, 2), ""});
  }
  bool ok = true;
  {
    Child agent({argv[1]});
    if (!agent.readLine(10000)) {
      std::fprintf(stderr, "the agent wrote no ready line\n");
      return 1;
    }
    const BurstResult r = burst(agent, requests);
    const double rate = requests / r.seconds;
    ok = !r.timedOut && r.missing == 0 && r.duplicates == 0;
    table.row({"agent", fmt(r.seconds, 3), fmt(rate, 0), std::to_string(r.replies),
               std::to_string(r.missing), std::to_string(r.duplicates),
               std::to_string(r.otherLines), fmt(r.peakRssKb / 1024.0, 1),
               fmt(r.mainCpuUs, 2) + " + " + fmt(r.otherCpuUs, 2),
               std::string(rate >= 200000 ? ">= 200000/s: met" : ">= 200000/s: MISSED") +
                   (ok ? ", each reply once" : ", REPLIES LOST OR REPEATED")});
  }
  table.print();
  return ok ? 0 : 1;
}
