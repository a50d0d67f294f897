// The state line's writer in process: time and heap allocations per line, beside what the JSON
// library costs for the same bytes (one number through json(value).dump(), as the state's numbers
// were once written, and the whole object built and dumped). No agent, no pipes: the part of a
// "state" reply that is the writer's own.
//
// Usage: bench_state_json [lines per round] [rounds]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "channel/wire.hpp"
#include "stats.hpp"

namespace {

std::atomic<long long> g_allocations{0};

}  // namespace

// Every heap allocation of the process is counted. (gcc takes the replaced pair for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace sonovel;
using namespace sonovel::bench;

namespace {

struct Case {
  std::string name;
  std::function<std::size_t(std::size_t)> write;  // writes line n, answers its length
};

double monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Keeps the optimiser from dropping the work.
std::atomic<std::size_t> g_sink{0};

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1'000'000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  // What a host polling "state" sees: a stopped player, then one playing a song with a position
  // that moves on by a fraction of a second between polls.
  const StateSnapshot stopped{};
  StateSnapshot playing{true, 0, 215.373, std::string("1234567890")};
  const auto position = [](std::size_t n) { return 0.0213 * static_cast<double>(n % 10000); };

  const std::vector<Case> cases = {
      {"stateJson, stopped", [&](std::size_t) { return stateJson(stopped).size(); }},
      {"stateJson, playing a song",
       [&](std::size_t n) {
         playing.position = position(n);
         return stateJson(playing).size();
       }},
      {"the state event, playing a song",
       [&](std::size_t n) {
         playing.position = position(n);
         return stateJson(playing, StateLine::event).size();
       }},
      {"one number through json(value).dump()",
       [&](std::size_t n) { return nlohmann::json(position(n)).dump().size(); }},
      {"the object built and dumped, playing a song",
       [&](std::size_t n) {
         const nlohmann::json object = {{"playing", true},
                                        {"position", position(n)},
                                        {"duration", playing.duration},
                                        {"nowId", *playing.nowId}};
         return object.dump().size();
       }},
  };

  Table table("the state line's writer, " + std::to_string(lines) + " lines a round, median of " +
                  std::to_string(rounds) + " rounds",
              {"case", "ns/line", "ns/line min-max", "heap allocations/line"});
  for (const Case& c : cases) {
    std::vector<double> ns;
    double allocations = 0;
    for (int round = 0; round < rounds; ++round) {
      std::size_t bytes = 0;
      const long long before = g_allocations.load();
      const double begin = monoNs();
      for (int n = 0; n < lines; ++n) bytes += c.write(static_cast<std::size_t>(n));
      ns.push_back((monoNs() - begin) / lines);
      allocations = static_cast<double>(g_allocations.load() - before) / lines;
      g_sink += bytes;
    }
    table.row({c.name, fmt(quantile(ns, 0.5), 1),
               fmt(*std::min_element(ns.begin(), ns.end()), 1) + "-" + fmt(maximum(ns), 1),
               fmt(allocations, 2)});
  }
  table.print();
  return g_sink.load() > 0 ? 0 : 1;
}
