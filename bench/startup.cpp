// Start-up to the ready line, memory and CPU while idle, and the size of the binary.
//
// Usage: bench_startup <agent> [starts] [idle seconds]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "child.hpp"
#include "proc.hpp"
#include "stats.hpp"

using namespace sonovel::bench;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <agent> [starts] [idle seconds]\n", argv[0]);
    return 2;
  }
  const std::string agent = argv[1];
  const int starts = argc > 2 ? std::atoi(argv[2]) : 20;
  const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 10;

  // From the spawn call until the whole ready line has been read.
  std::vector<double> startMs;
  for (int i = 0; i < starts; ++i) {
    const double begin = monoNs();
    Child child({agent});
    auto ready = child.readLine(10000);
    const double elapsed = (monoNs() - begin) / 1e6;
    if (!ready || ready->find("\"ready\"") == std::string::npos) {
      std::fprintf(stderr, "start %d: no ready line\n", i + 1);
      return 1;
    }
    startMs.push_back(elapsed);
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
