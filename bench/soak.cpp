// A mixed session of minutes on end, and the agent's descriptors, threads and resident memory
// over it: an agent that keeps something per request, per start or per artwork address grows
// here. Not a test: it prints its figures and passes or fails on nothing but a lost reply.
//
// Usage: bench_soak <agent> [minutes] [state requests per second] [artwork: slow|hostile|none]
//                   [seconds between samples]
//
// First the whole repertoire of 300 songs is looked up and one round of every request below is
// made, so that what the agent keeps for good (the song cache, GStreamer once loaded, its
// threads) is there before the first sample. Then every second: the state requests, a lookup of
// three songs, a Now Playing update, and one start of a rotation of every kind (play, pause and
// resume, seek while playing, next, previous, stop and play, arm and hand-off) with a clock; every
// minute a taste read. With "slow" artwork (the default) every third second's update names a new
// artwork address on a local server that sends its body slowly, so downloads the agent has
// replaced would still be running. With "hostile" artwork the addresses take turns at the kinds of
// bench/hostile_artwork_server.hpp: a body cut at the agent's limit, a drip, a stall, a
// decompression bomb, an image too large to decode and a good one. The requests of one second are
// written at once, then every reply is awaited.
//
// The agent with a real player plays through the sound server of the environment (PULSE_SERVER),
// or on its silent output with SONOVEL_AUDIO_OUTPUT=silent; bench/run.sh says which.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "hostile_artwork_server.hpp"
#include "loopback_listener.hpp"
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

std::string queueOf(long long s) {
  return "[" + songId(s) + "," + songId(s + 1) + "," + songId(s + 2) + "," + songId(s + 3) + "]";
}

// An HTTP server on 127.0.0.1 that answers every request with a 20 MB image it sends slowly
// (32 KiB every 100 ms), as an image host on a bad day: a download runs for a minute unless the
// agent lets it go. It counts the connections it has open.
class SlowImageServer {
 public:
  SlowImageServer() {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowImageServer() {
    stop_ = true;
    thread_.join();
    for (const auto& [fd, sent] : connections_) ::close(fd);
    ::close(listener_);
  }

  int port() const { return port_; }
  int open() const { return open_.load(); }

 private:
  void serve() {
    static const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 20000000\r\n\r\n";
    const std::string slice(32 * 1024, '\x42');
    double nextSend = monoNs();
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const auto& [fd, sent] : connections_) fds.push_back({fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) connections_[fd] = 0;
      }
      std::vector<int> gone;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          char buffer[4096];
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          if (n == 0 || (n < 0 && errno != EAGAIN)) gone.push_back(fds[i].fd);
        }
      }
      if (monoNs() >= nextSend) {
        nextSend += 100e6;
        for (auto& [fd, sent] : connections_) {
          const std::string& bytes = sent == 0 ? header : slice;
          const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          if (n < 0 && errno != EAGAIN) gone.push_back(fd);
          if (n > 0) sent += n;
          if (sent > 20'000'000) gone.push_back(fd);
        }
      }
      for (int fd : gone) {
        if (connections_.erase(fd) > 0) ::close(fd);
      }
      open_ = static_cast<int>(connections_.size());
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::map<int, long long> connections_;  // descriptor, bytes sent
  std::atomic<bool> stop_ = false;
  std::atomic<int> open_ = 0;
  std::thread thread_;
};

// The requests of second `s` (without their ids), one JSON object body each.
std::vector<std::string> requestsOfSecond(long long s, int states, int artworkPort,
                                          bool hostile) {
  std::vector<std::string> bodies(static_cast<std::size_t>(states), "\"cmd\":\"state\"");
  bodies.push_back("\"cmd\":\"prepare\",\"ids\":[" + songId(s) + "," + songId(s + 1) + "," +
                   songId(s + 2) + "]");
  std::string info =
      "\"title\":\"Song " + std::to_string(s) +
      "\",\"artist\":\"Artist\",\"duration\":200,\"position\":" + std::to_string(s % 200) +
      ",\"playing\":true";
  if (artworkPort > 0) {
    const auto& kinds = HostileArtworkServer::kinds();
    const std::string name =
        hostile ? kinds[static_cast<std::size_t>(s / 3) % kinds.size()] : std::string("cover");
    info += ",\"artwork\":\"http://127.0.0.1:" + std::to_string(artworkPort) + "/" + name +
            "-" + std::to_string(s / 3) + ".png\"";
  }
  bodies.push_back("\"cmd\":\"nowPlaying\",\"info\":{" + info + "}");
  // One start a second, every kind in turn.
  switch (s % 8) {
    case 0:
      bodies.push_back("\"cmd\":\"play\",\"ids\":" + queueOf(s));
      break;
    case 1:
      bodies.push_back("\"cmd\":\"pause\"");
      bodies.push_back("\"cmd\":\"resume\"");
      break;
    case 2:
      bodies.push_back("\"cmd\":\"seek\",\"position\":" + std::to_string(10 + s % 50));
      break;
    case 3:
      bodies.push_back("\"cmd\":\"next\"");
      break;
    case 4:
      bodies.push_back("\"cmd\":\"previous\"");
      break;
    case 5:
      bodies.push_back("\"cmd\":\"stop\"");
      bodies.push_back("\"cmd\":\"play\",\"ids\":" + queueOf(s));
      break;
    case 6:
      bodies.push_back("\"cmd\":\"arm\",\"ids\":[" + songId(s) + "]");
      bodies.push_back("\"cmd\":\"handoff\",\"ids\":[" + songId(s) +
                       "],\"position\":30,\"sampledAtMs\":" + std::to_string(wallMs()));
      break;
    case 7:
      bodies.push_back("\"cmd\":\"clock\"");
      break;
  }
  if (s % 60 == 30) bodies.push_back("\"cmd\":\"readTaste\",\"limit\":50");
  return bodies;
}

int descriptorsOf(pid_t pid) {
  int count = 0;
  std::error_code ignored;
  for (auto it =
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    ++count;
  }
  return count;
}

struct Sample {
  double minutes = 0;
  long long requests = 0;
  int descriptors = 0;
  int threads = 0;
  long rssKb = 0;
};

Sample sample(const Child& child, double minutes, long long requests) {
  return {minutes, requests, descriptorsOf(child.pid()), threadTotals(child.pid()).threads,
          statusKb(child.pid(), "VmRSS")};
}

void printRow(const Sample& s, int serverConnections) {
  std::printf("| %.2f | %lld | %d | %d | %ld | %d |\n", s.minutes, s.requests, s.descriptors,
              s.threads, s.rssKb, serverConnections);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s <agent> [minutes] [state requests per second] "
                 "[artwork: slow|hostile|none] "
                 "[seconds between samples]\n",
                 argv[0]);
    return 2;
  }
  const std::string agent = argv[1];
  const double minutes = argc > 2 ? std::atof(argv[2]) : 2;
  const int states = argc > 3 ? std::atoi(argv[3]) : 100;
  const std::string artworkKind = argc > 4 ? argv[4] : "slow";
  const bool artwork = artworkKind != "none";
  const bool hostile = artworkKind == "hostile";
  const int every = argc > 5 ? std::max(1, std::atoi(argv[5])) : (minutes > 5 ? 60 : 10);

  std::optional<SlowImageServer> server;
  std::optional<HostileArtworkServer> hostileServer;
  if (hostile) {
    hostileServer.emplace();
  } else if (artwork) {
    server.emplace();
  }
  const int port = server ? server->port() : hostileServer ? hostileServer->port() : 0;
  const auto connections = [&] {
    return server ? server->open() : hostileServer ? hostileServer->open() : 0;
  };

  Child child({agent});
  if (!child.readLine(10000)) {
    std::fprintf(stderr, "no ready line\n");
    return 1;
  }
  long long nextId = 1;
  long long requests = 0;
  // Writes `bodies` at once and waits for every reply; false when one is missing.
  const auto round = [&](const std::vector<std::string>& bodies, long long s) {
    std::string batch;
    std::set<long long> waiting;
    for (const std::string& body : bodies) {
      waiting.insert(nextId);
      batch += "{\"id\":" + std::to_string(nextId++) + "," + body + "}\n";
    }
    child.write(batch);
    requests += static_cast<long long>(waiting.size());
    while (!waiting.empty()) {
      auto line = child.readLine(20000);
      if (!line) {
        std::fprintf(stderr, "second %lld: %zu replies missing\n", s, waiting.size());
        return false;
      }
      if (line->find("\"ok\":") != std::string::npos) waiting.erase(numberAfter(*line, "\"id\":"));
    }
    return true;
  };

  // The warm-up: an authorized user (the hand-offs need one), the whole repertoire, and one round
  // of every request of the mix.
  std::string repertoire;
  for (long long n = 0; n < kRepertoire; ++n) {
    if (n > 0) repertoire += ',';
    repertoire += songId(n);
  }
  if (!round({"\"cmd\":\"authorize\"", "\"cmd\":\"prepare\",\"ids\":[" + repertoire + "]"}, -1)) {
    return 1;
  }
  for (long long s = 0; s < 8; ++s) {
    if (!round(requestsOfSecond(s, 1, port, hostile), s)) return 1;
  }

  std::printf(
      "\n== soak: %s, %.3g min, %d state requests/s plus a mix with a start every second, "
      "artwork %s\n",
      agent.c_str(), minutes, states,
      hostile ? "from a hostile server" : artwork ? "from a slow server" : "none");
  std::printf(
      "| min | requests | descriptors | threads | RSS (KiB) | artwork connections |\n"
      "|---|---|---|---|---|---|\n");
  std::vector<Sample> samples{sample(child, 0, requests)};
  printRow(samples.back(), connections());

  const double begin = monoNs();
  const long long seconds = static_cast<long long>(minutes * 60);
  for (long long s = 0; s < seconds; ++s) {
    if (!round(requestsOfSecond(s + 8, states, port, hostile), s)) return 1;
    // Events are drained as they come; the next second starts on time.
    const double due = begin + static_cast<double>(s + 1) * 1e9;
    while (monoNs() < due) {
      if (!child.readLine(static_cast<int>((due - monoNs()) / 1e6) + 1)) continue;
    }
    if ((s + 1) % every == 0 || s + 1 == seconds) {
      samples.push_back(sample(child, static_cast<double>(s + 1) / 60, requests));
      printRow(samples.back(), connections());
    }
  }
  // After the first minute (or the first sample, for a shorter run) to the end.
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  const Sample* settled = &samples.front();
  for (const Sample& s : samples) {
    if (last.minutes > 1.0 && s.minutes <= 1.0) settled = &s;
  }
  std::printf(
      "start → end: descriptors %d → %d, threads %d → %d, RSS %ld → %ld KiB, after %lld "
      "requests\n",
      first.descriptors, last.descriptors, first.threads, last.threads, first.rssKb, last.rssKb,
      requests);
  std::printf(
      "after %.2f min → end: descriptors %+d, threads %+d, RSS %+ld KiB (goal: no growth "
      "in descriptors, under 1024 KiB in RSS)\n",
      settled->minutes, last.descriptors - settled->descriptors, last.threads - settled->threads,
      last.rssKb - settled->rssKb);
  return 0;
}
