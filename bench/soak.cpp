// A steady mix of requests for minutes on end, and the agent's resident memory at the start, after
// every minute and at the end: an agent that keeps something per request grows here.
//
// Usage: bench_soak <agent> [minutes] [state requests per second]
//
// First the whole repertoire of 300 songs is looked up. Then every second: the state requests, a
// lookup of three songs out of a repertoire of 300, a Now Playing update; every ten seconds one of
// an arm and a hand-off, a play, a next with a seek and a clock, a pause with a resume; every
// minute a taste read. The requests of one second are written at once, then every reply is awaited.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "proc.hpp"

using namespace sonovel::bench;

namespace {

constexpr long long kRepertoire = 300;

long long wallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The identifier of song n of the repertoire, as a JSON text.
std::string songId(long long n) {
  std::string text(1, '"');
  text += std::to_string(1001 + n % kRepertoire);
  text += '"';
  return text;
}

// The requests of second `s` (without their ids), one JSON object body each.
std::vector<std::string> requestsOfSecond(long long s, int states) {
  std::vector<std::string> bodies(static_cast<std::size_t>(states), "\"cmd\":\"state\"");
  bodies.push_back("\"cmd\":\"prepare\",\"ids\":[" + songId(s) + "," + songId(s + 1) + "," +
                   songId(s + 2) + "]");
  bodies.push_back("\"cmd\":\"nowPlaying\",\"info\":{\"title\":\"Song " + std::to_string(s) +
                   "\",\"artist\":\"Artist\",\"duration\":200,\"position\":" +
                   std::to_string(s % 200) + ",\"playing\":true}");
  switch (s % 40) {
    case 0:
      bodies.push_back("\"cmd\":\"arm\",\"ids\":[" + songId(s) + "]");
      bodies.push_back("\"cmd\":\"handoff\",\"ids\":[" + songId(s) +
                       "],\"position\":30,\"sampledAtMs\":" + std::to_string(wallMs()));
      break;
    case 10:
      bodies.push_back("\"cmd\":\"play\",\"ids\":[" + songId(s) + "," + songId(s + 1) + "]");
      break;
    case 20:
      bodies.push_back("\"cmd\":\"next\"");
      bodies.push_back("\"cmd\":\"seek\",\"position\":40");
      bodies.push_back("\"cmd\":\"clock\"");
      break;
    case 30:
      bodies.push_back("\"cmd\":\"pause\"");
      bodies.push_back("\"cmd\":\"resume\"");
      break;
  }
  if (s % 60 == 30) bodies.push_back("\"cmd\":\"readTaste\",\"limit\":50");
  return bodies;
}

long rssKb(const Child& child) {
  return statusKb(child.pid(), "VmRSS");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <agent> [minutes] [state requests per second]\n", argv[0]);
    return 2;
  }
  const std::string agent = argv[1];
  const double minutes = argc > 2 ? std::atof(argv[2]) : 1;
  const int states = argc > 3 ? std::atoi(argv[3]) : 100;

  Child child({agent});
  if (!child.readLine(10000)) {
    std::fprintf(stderr, "no ready line\n");
    return 1;
  }
  // The hand-offs need an authorized user (the simulated one says yes), and the whole repertoire
  // is looked up first: the song cache then holds what it will hold, and the start figure is the
  // agent at work rather than the agent just started.
  std::string repertoire;
  for (long long n = 0; n < kRepertoire; ++n) {
    if (n > 0) repertoire += ',';
    repertoire += songId(n);
  }
  child.write("{\"id\":0,\"cmd\":\"authorize\"}\n{\"id\":0,\"cmd\":\"prepare\",\"ids\":[" +
              repertoire + "]}\n");
  for (int replies = 0; replies < 2;) {
    auto line = child.readLine(10000);
    if (!line) {
      std::fprintf(stderr, "no reply to the warm-up\n");
      return 1;
    }
    if (numberAfter(*line, "\"id\":") == 0) ++replies;
  }

  std::printf("\n== soak: %s, %.3g min, %d state requests/s plus the mix\n", agent.c_str(), minutes,
              states);
  std::printf("| after | requests | RSS (KiB) | peak RSS (KiB) |\n|---|---|---|---|\n");
  const long rssStart = rssKb(child);
  std::printf("| start | 0 | %ld | %ld |\n", rssStart, statusKb(child.pid(), "VmHWM"));
  std::fflush(stdout);

  const double begin = monoNs();
  const long long seconds = static_cast<long long>(minutes * 60);
  long long nextId = 1;
  long long requests = 0;
  for (long long s = 0; s < seconds; ++s) {
    std::string batch;
    std::set<long long> waiting;
    for (const std::string& body : requestsOfSecond(s, states)) {
      waiting.insert(nextId);
      batch += "{\"id\":" + std::to_string(nextId++) + "," + body + "}\n";
    }
    child.write(batch);
    requests += static_cast<long long>(waiting.size());
    while (!waiting.empty()) {
      auto line = child.readLine(10000);
      if (!line) {
        std::fprintf(stderr, "second %lld: %zu replies missing\n", s, waiting.size());
        return 1;
      }
      if (line->find("\"ok\":") != std::string::npos) waiting.erase(numberAfter(*line, "\"id\":"));
    }
    // Events are drained as they come; the next second starts on time.
    const double due = begin + static_cast<double>(s + 1) * 1e9;
    while (monoNs() < due) {
      if (!child.readLine(static_cast<int>((due - monoNs()) / 1e6) + 1)) continue;
    }
    if ((s + 1) % 60 == 0 || s + 1 == seconds) {
      std::printf("| %.3g min | %lld | %ld | %ld |\n", static_cast<double>(s + 1) / 60, requests,
                  rssKb(child), statusKb(child.pid(), "VmHWM"));
      std::fflush(stdout);
    }
  }
  const long rssEnd = rssKb(child);
  std::printf("RSS: %ld KiB at the start, %ld KiB at the end (%+ld KiB) after %lld requests\n",
              rssStart, rssEnd, rssEnd - rssStart, requests);
  return 0;
}
