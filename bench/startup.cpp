// Start-up to the ready line, memory and CPU while idle, and the size of the binary. The start-up
// is also given as a ratio of a C program's first line (the floor of starting any process), the
// two started in turn so that load from elsewhere on the machine hits both alike.
//
// Usage: bench_startup <agent> <first-line child> [starts] [idle seconds]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "child.hpp"
#include "proc.hpp"
#include "stats.hpp"

using namespace sonovel::bench;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <agent> <first-line child> [starts] [idle seconds]\n", argv[0]);
    return 2;
  }
  const std::string agent = argv[1];
  const std::string firstLine = argv[2];
  const int starts = argc > 3 ? std::atoi(argv[3]) : 20;
  const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 10;

  // From the spawn call until the whole ready line has been read.
  const auto startUp = [](const std::string& path) -> double {
    const double begin = monoNs();
    Child child({path});
    auto ready = child.readLine(10000);
    const double elapsed = (monoNs() - begin) / 1e6;
    if (!ready || ready->find("\"ready\"") == std::string::npos) return -1;
    return elapsed;
  };
  std::vector<double> startMs;
  std::vector<double> floorMs;
  std::vector<double> ratios;
  for (int i = 0; i < starts; ++i) {
    const double floor = startUp(firstLine);
    const double elapsed = startUp(agent);
    if (floor < 0 || elapsed < 0) {
      std::fprintf(stderr, "start %d: no ready line\n", i + 1);
      return 1;
    }
    floorMs.push_back(floor);
    startMs.push_back(elapsed);
    ratios.push_back(elapsed / floor);
  }

  Child child({agent});
  if (!child.readLine(10000)) return 1;
  const long rssReady = statusKb(child.pid(), "VmRSS");
  ::sleep(2);
  const long rssIdle = statusKb(child.pid(), "VmRSS");
  const long peakRss = statusKb(child.pid(), "VmHWM");
  // File-backed pages (code and data of the libraries) are shared with every other process that
  // maps the same files; anonymous pages are the agent's own.
  const long anonRss = statusKb(child.pid(), "RssAnon");
  const long fileRss = statusKb(child.pid(), "RssFile");
  // Shared pages divided among the processes that map them.
  const long pss = smapsKb(child.pid(), "Pss");
  const double cpuBefore = cpuSeconds(child.pid());
  const ThreadTotals before = threadTotals(child.pid());
  const double wallBefore = monoNs();
  ::sleep(static_cast<unsigned>(idleSeconds));
  const double cpuAfter = cpuSeconds(child.pid());
  const ThreadTotals after = threadTotals(child.pid());
  const double wall = (monoNs() - wallBefore) / 1e9;
  // Lines written while idle (the first tick's state event among them).
  int idleLines = 0;
  while (child.readLine(0)) ++idleLines;

  struct stat info {};
  ::stat(agent.c_str(), &info);

  const double p50 = quantile(startMs, 0.5);
  const double cpuPercent = (cpuAfter - cpuBefore) / wall * 100;
  const double schedPercent = (after.runNs - before.runNs) / 1e9 / wall * 100;
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  Table table("start-up, idle footprint and binary", {"measure", "value", "target"});
  table.row({"start-up to ready, median of " + std::to_string(starts) + " (ms)", fmt(p50, 2),
             p50 < 10 ? "< 10 ms: met" : "< 10 ms: MISSED"});
  table.row({"start-up to ready, min / max (ms)",
             fmt(quantile(startMs, 0), 2) + " / " + fmt(maximum(startMs), 2), ""});
  const double floorP50 = quantile(floorMs, 0.5);
  table.row(
      {"C program's first line (floor), median / min / max (ms)",
       fmt(floorP50, 2) + " / " + fmt(quantile(floorMs, 0), 2) + " / " + fmt(maximum(floorMs), 2),
       ""});
  const double ratio = p50 / floorP50;
  table.row({"start-up / floor, of the medians", fmt(ratio, 2) + "x",
             ratio <= 1.5 ? "<= 1.5x: met" : "<= 1.5x: MISSED"});
  table.row({"start-up / floor, start by start: median / min / max",
             fmt(quantile(ratios, 0.5), 2) + "x / " + fmt(quantile(ratios, 0), 2) + "x / " +
                 fmt(maximum(ratios), 2) + "x",
             ""});
  table.row({"VmRSS right after ready (MiB)", fmt(rssReady / 1024.0, 2), ""});
  table.row({"VmRSS after 2 s idle (MiB)", fmt(rssIdle / 1024.0, 2),
             rssIdle < 8 * 1024 ? "< 8 MiB: met" : "< 8 MiB: MISSED"});
  table.row({"  of which RssAnon / RssFile (MiB)",
             fmt(anonRss / 1024.0, 2) + " / " + fmt(fileRss / 1024.0, 2), ""});
  table.row({"  Pss, shared pages divided among their users (MiB)", fmt(pss / 1024.0, 2), ""});
  table.row({"VmHWM (peak RSS) so far (MiB)", fmt(peakRss / 1024.0, 2), ""});
  table.row({"threads", std::to_string(after.threads), ""});
  // One clock tick over ten seconds is already 0.1 %: this row only bounds the figure; the
  // schedstat row below is the measurement.
  table.row({"CPU over " + fmt(wall, 1) + " s idle, utime+stime (%)",
             fmt(cpuPercent, 3) + " (tick " + fmt(tick * 1000, 0) + " ms)", ""});
  table.row({"CPU over the same span, schedstat (%)", fmt(schedPercent, 4),
             schedPercent < 0.1 ? "< 0.1 %: met" : "< 0.1 %: MISSED"});
  table.row({"wake-ups per idle second, all threads",
             fmt((after.wakeups - before.wakeups) / wall, 1), ""});
  table.row({"lines written while idle", std::to_string(idleLines), ""});
  table.row({"binary size (KiB)", fmt(info.st_size / 1024.0, 0), ""});
  table.print();
  return 0;
}
