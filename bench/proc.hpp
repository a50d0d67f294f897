#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace sonovel::bench {

// A "Key:   123 kB" field of /proc/<pid>/status, in kB (-1 when absent).
inline long statusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// A "Key:   123 kB" field of /proc/<pid>/smaps_rollup (e.g. "Pss", "Private_Dirty"), in kB.
inline long smapsKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// utime + stime of the whole process from /proc/<pid>/stat, in seconds (clock-tick resolution).
inline double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct ThreadTotals {
  double runNs = 0;       // time on a CPU, nanoseconds (schedstat)
  double mainRunNs = 0;   // of which the main thread's (the thread whose id is the pid)
  long long wakeups = 0;  // voluntary context switches: how often a thread went to sleep
  int threads = 0;
};

// Summed over every thread of the process, with nanosecond precision.
inline ThreadTotals threadTotals(pid_t pid) {
  ThreadTotals totals;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(dir.c_str());
  if (!tasks) return totals;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = dir + "/" + entry->d_name;
    std::ifstream schedstat(task + "/schedstat");
    double ns = 0;
    if (schedstat >> ns) {
      totals.runNs += ns;
      if (std::to_string(pid) == entry->d_name) totals.mainRunNs += ns;
    }
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        totals.wakeups += std::stoll(line.substr(24));
      }
    }
    ++totals.threads;
  }
  ::closedir(tasks);
  return totals;
}

}  // namespace sonovel::bench
