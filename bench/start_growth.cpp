// What each start of a song leaves behind: the same 200 songs started again and again, and the
// agent's heap, resident memory, threads and descriptors after each round. An agent that keeps
// something per start (a timer of a sleep it let go, a record of a call that has ended) grows
// here by the same number of bytes per start for good; one that keeps nothing stays flat once its
// caches are warm. Not a test: it prints its figures and fails on nothing but a lost reply.
//
// Usage: bench_start_growth <agent> [starts per round] [rounds] [seconds idle after each round]
//
// The simulated player answers at once (a scenario without delays), so that thousands of starts
// take seconds; each start waits for its reply. What an agent holds only for a while (the macOS
// composition's Swift shim bounds each player call by 30 s, and Swift keeps a cancelled sleep's
// timer until its deadline) is let go during the idle time after each round (31 s by default),
// before the sample. The songs are looked up and started once in a
// round of warm-up before the first sample. Resident memory is the figure to read: freed memory
// the allocator keeps stays in it and is used again, so a flat line means nothing new was kept
// (Private_Dirty, the pages the agent wrote, drops as well when the allocator gives pages back).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child.hpp"
#include "proc.hpp"

using namespace sonovel::bench;

namespace {

constexpr int kSongs = 200;

int descriptorsOf(pid_t pid) {
  std::error_code ignored;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

std::string songId(int k) { return std::to_string(1000 + k % kSongs); }

// Sends one request and waits for its reply; false when none came.
bool ask(Child& agent, long long id, const std::string& body) {
  agent.write("{\"id\":" + std::to_string(id) + "," + body + "}\n");
  while (auto line = agent.readLine(30000)) {
    if (numberAfter(*line, "\"id\":") == id) return true;
  }
  return false;
}

struct Sample {
  long long starts;
  long privateDirtyKb;
  long rssKb;
  int threads;
  int descriptors;
};

Sample sample(const Child& agent, long long starts) {
  return {starts, smapsKb(agent.pid(), "Private_Dirty"), statusKb(agent.pid(), "VmRSS"),
          threadTotals(agent.pid()).threads, descriptorsOf(agent.pid())};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <agent> [starts per round] [rounds] [idle seconds]\n",
                 argv[0]);
    return 2;
  }
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 6;
  const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 31;

  // A scenario whose player and catalog answer at once.
  char scenario[] = "/tmp/bench_start_growth_XXXXXX";
  const int fd = ::mkstemp(scenario);
  const std::string text =
      R"({"delays": {"catalog": [0, 0], "prepare": [0, 0], "preparedAgain": [0, 0],)"
      R"( "playCall": [0, 0], "startLatency": [0, 0], "skip": [0, 0]}})";
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::perror("scenario");
    return 1;
  }
  ::close(fd);

  Child agent({argv[1], "--scenario", scenario});
  long long id = 0;
  std::string ids;
  for (int k = 0; k < kSongs; ++k) ids += (k ? ",\"" : "\"") + songId(k) + "\"";
  bool lost = !ask(agent, ++id, "\"cmd\":\"prepare\",\"ids\":[" + ids + "]");
  long long starts = 0;
  auto startRound = [&] {
    for (int i = 0; i < perRound && !lost; ++i, ++starts) {
      lost = !ask(agent, ++id, "\"cmd\":\"play\",\"ids\":[\"" + songId(static_cast<int>(starts)) + "\"]");
    }
  };
  auto idle = [&] {
    // Events still come (a state line every second while playing): they are read, not kept.
    const double until = monoNs() + idleSeconds * 1e9;
    while (monoNs() < until) agent.readLine(static_cast<int>((until - monoNs()) / 1e6) + 1);
  };
  startRound();
  idle();
  std::vector<Sample> samples{sample(agent, starts)};
  for (int r = 0; r < rounds && !lost; ++r) {
    startRound();
    idle();
    samples.push_back(sample(agent, starts));
  }
  agent.closeInput();
  ::unlink(scenario);

  std::printf("%s, the same %d songs started %d times after %d of warm-up, %d s idle after "
              "each round of %d\n\n",
              argv[1], kSongs, perRound * rounds, perRound, idleSeconds, perRound);
  std::printf("| starts | Private_Dirty (KiB) | RSS (KiB) | threads | descriptors |\n"
              "|---:|---:|---:|---:|---:|\n");
  for (const Sample& s : samples) {
    std::printf("| %lld | %ld | %ld | %d | %d |\n", s.starts, s.privateDirtyKb, s.rssKb, s.threads,
                s.descriptors);
  }
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  auto perStart = [&](long firstKb, long lastKb) {
    return last.starts > first.starts
               ? (lastKb - firstKb) * 1024.0 / static_cast<double>(last.starts - first.starts)
               : 0.0;
  };
  std::printf("\nper start: RSS %.0f bytes, Private_Dirty %.0f bytes; threads %d -> %d; "
              "descriptors %d -> %d\n",
              perStart(first.rssKb, last.rssKb), perStart(first.privateDirtyKb, last.privateDirtyKb),
              first.threads, last.threads, first.descriptors, last.descriptors);
  if (lost) {
    std::printf("a reply was lost after %lld starts\n", starts);
    return 1;
  }
  return 0;
}
