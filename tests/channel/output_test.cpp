#include "channel/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/packet_sockets.hpp"

using namespace sonovel;
using nlohmann::json;

namespace {

// Reads everything the other end writes until it is closed.
std::string drain(int fd) {
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  return all;
}

}  // namespace

TEST(Output, WritesOneCompactLineAndDropsWhatCannotBeWritten) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    Output out(fds[1]);
    out.send({{"ev", "ready"}, {"status", "authorized"}});
    out.send({{"bad", std::nan("")}});                      // not finite: dropped
    out.send({{"bad", json::array({1, INFINITY})}});        // nested too
    out.send({{"odd", std::string("a\xFF")}});              // invalid UTF-8: repaired
    out.send({{"text", "line\nfeed \u2028"}, {"n", 1.5}});  // escaped, stays one line
  }
  close(fds[1]);
  EXPECT_EQ(drain(fds[0]),
            "{\"ev\":\"ready\",\"status\":\"authorized\"}\n"
            "{\"odd\":\"a\xEF\xBF\xBD\"}\n"
            "{\"n\":1.5,\"text\":\"line\\nfeed \u2028\"}\n");
  close(fds[0]);
}

TEST(Output, LinesFromManyThreadsNeverInterleave) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  std::thread reader([&] { received = drain(fds[0]); });
  {
    Output out(fds[1]);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&out, t] {
        // Lines longer than the pipe buffer force partial writes.
        const std::string payload(100'000 + t, static_cast<char>('a' + t));
        for (int i = 0; i < 50; ++i) out.send({{"t", t}, {"i", i}, {"p", payload}});
      });
    }
    for (auto& w : writers) w.join();
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  std::size_t start = 0;
  int lines = 0;
  while (start < received.size()) {
    const std::size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const json line = json::parse(received.substr(start, end - start));
    EXPECT_EQ(line["p"].get<std::string>().size(), 100'000u + line["t"].get<int>());
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 200);
}

TEST(Output, AHostThatHasGoneIsDroppedQuietly) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  Output out(fds[1]);
  // EPIPE: returning at all is the check; a writer that retried the failed write would spin here
  // for ever (and without SIG_IGN, as in the agent, the signal would end the test).
  out.send({{"ev", "state"}});
  out.send({{"ev", "state"}});
  close(fds[1]);
}

namespace {

// Each write made on the other end of a packet socket, in order, once `output` has written what
// waits; nothing when none is waiting.
std::vector<std::string> packets(int fd, const Output& output) {
  output.waitForRoom(0);
  std::vector<std::string> all;
  std::string buffer(1 << 20, '\0');
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;) {
    all.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
  return all;
}

}  // namespace

TEST(OutputBatch, KeepsTheLinesOfItsThreadForOneWriteWhenItCloses) {
  int fds[2];
  ASSERT_TRUE(test::connectedPacketSockets(fds));
  Output out(fds[0]);
  Output other(fds[0]);  // another output on the same descriptor
  {
    Output::Batch batch(out);
    out.send({{"n", 1}});
    out.sendText(R"({"n":2})");
    out.send({{"bad", std::nan("")}});  // dropped, as outside a batch
    {
      Output::Batch inner(out);  // adds nothing: its end writes nothing yet
      out.send({{"n", 3}});
    }
    other.send({{"other", 1}});  // not this batch's output: at once
    EXPECT_EQ(packets(fds[1], other), (std::vector<std::string>{"{\"other\":1}\n"}));
    std::thread([&out] { out.send({{"thread", 1}}); }).join();  // another thread: at once
    EXPECT_EQ(packets(fds[1], out), (std::vector<std::string>{"{\"thread\":1}\n"}));
  }
  EXPECT_EQ(packets(fds[1], out),
            (std::vector<std::string>{"{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n"}));
  out.send({{"n", 4}});  // closed: at once again
  EXPECT_EQ(packets(fds[1], out), (std::vector<std::string>{"{\"n\":4}\n"}));
  close(fds[0]);
  close(fds[1]);
}

TEST(OutputBatch, ALargeBatchReachesAPipeWholeThroughPartialWrites) {
  // A non-blocking pipe takes a little at a time and refuses the rest until it is read; the
  // batch writes early once it holds enough, and every line arrives whole and in order.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string received;
  std::thread reader([&] { received = drain(fds[0]); });
  constexpr int kLines = 3000;
  {
    Output out(fds[1]);
    Output::Batch batch(out);
    for (int i = 0; i < kLines; ++i) {
      out.send({{"i", i}, {"p", std::string(static_cast<std::size_t>(i % 500), 'x')}});
    }
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  std::size_t start = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos) << i;
    const json line = json::parse(received.substr(start, end - start));
    ASSERT_EQ(line["i"], i);
    ASSERT_EQ(line["p"].get<std::string>().size(), static_cast<std::size_t>(i % 500));
    start = end + 1;
  }
  EXPECT_EQ(start, received.size());
}

namespace {

// The lines `received` holds, parsed; fails the test on a line cut or not JSON.
std::vector<json> linesOf(const std::string& received) {
  std::vector<json> lines;
  std::size_t start = 0;
  while (start < received.size()) {
    const std::size_t end = received.find('\n', start);
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) break;
    lines.push_back(json::parse(received.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// A host that reads nothing until it is told to, or until 20 s have passed.
class LateHost {
 public:
  explicit LateHost(int fd)
      : reader_([this, fd] {
          {
            std::unique_lock guard(lock_);
            changed_.wait_for(guard, std::chrono::seconds(20), [this] { return reading_; });
          }
          received_ = drain(fd);
        }) {}
  void startReading() {
    std::lock_guard guard(lock_);
    reading_ = true;
    changed_.notify_all();
  }
  // Everything read, once the writing end is closed.
  std::string received() {
    startReading();
    reader_.join();
    return received_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool reading_ = false;
  std::string received_;
  std::thread reader_;
};

}  // namespace

namespace {

enum class Channel { pipe, socket, terminal };

// The two ends of `channel`: [0] the host's, which reads, [1] the agent's, which writes.
bool openChannel(Channel channel, int (&fds)[2]) {
  switch (channel) {
    case Channel::pipe:
      return pipe(fds) == 0;
    case Channel::socket:
      return socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
    case Channel::terminal: {
      // A terminal in raw mode passes the bytes as they are.
      fds[0] = posix_openpt(O_RDWR | O_NOCTTY);
      if (fds[0] < 0 || grantpt(fds[0]) != 0 || unlockpt(fds[0]) != 0) return false;
      fds[1] = open(ptsname(fds[0]), O_RDWR | O_NOCTTY);
      termios mode{};
      if (fds[1] < 0 || tcgetattr(fds[1], &mode) != 0) return false;
      cfmakeraw(&mode);
      return tcsetattr(fds[1], TCSANOW, &mode) == 0;
    }
  }
  return false;
}

}  // namespace

// Whatever the descriptor (a pipe, a socket, a terminal), a host that does not read holds up no
// sender: what the descriptor does not take at once waits for the output's writer thread.
TEST(Output, AHostThatStopsReadingHoldsUpNoSenderAndLosesNoLine) {
  std::signal(SIGPIPE, SIG_IGN);
  for (const Channel channel : {Channel::pipe, Channel::socket, Channel::terminal}) {
    SCOPED_TRACE(channel == Channel::pipe ? "a pipe"
                 : channel == Channel::socket ? "a socket"
                                              : "a terminal");
    int fds[2];
    ASSERT_TRUE(openChannel(channel, fds));
    const int flags = fcntl(fds[1], F_GETFL);
    LateHost host(fds[0]);
    constexpr int kLines = 20'000;  // 2.4 MB, far more than the pipe or socket holds
    {
      Output out(fds[1]);
      const auto began = std::chrono::steady_clock::now();
      for (int i = 0; i < kLines; ++i) out.send({{"id", i}, {"p", std::string(100, 'x')}});
      // Had a send waited for the host, the host would have begun to read after its 20 s.
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
      EXPECT_GT(OutputTestSeam::waiting(out), Output::kMaxWaitingBytes);
      // The host's own end of the pipe is as it was: blocking.
      EXPECT_EQ(fcntl(fds[1], F_GETFL), flags);
      host.startReading();
      out.waitForRoom(0);
      EXPECT_EQ(OutputTestSeam::waiting(out), 0u);
    }
    close(fds[1]);
    const std::vector<json> lines = linesOf(host.received());
    close(fds[0]);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i]["id"], i);
  }
}

TEST(Output, WhileTooMuchWaitsEventsAreDroppedAndRepliesKept) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  LateHost host(fds[0]);
  constexpr int kPairs = 30'000;  // 30 MB of events: more than the bound, which drops them
  const std::string payload(1000, 'e');
  {
    Output out(fds[1]);
    for (int i = 0; i < kPairs; ++i) {
      out.send({{"ev", "state"}, {"p", payload}}, Output::Kind::event);
      out.send({{"id", i}});
    }
    EXPECT_LT(OutputTestSeam::waiting(out), Output::kDropEventsAbove + (1u << 20));
    host.startReading();  // what waits is written before the output goes
  }
  close(fds[1]);
  int replies = 0;
  int events = 0;
  for (const json& line : linesOf(host.received())) {
    if (line.contains("ev")) {
      ++events;
    } else {
      ASSERT_EQ(line["id"], replies);
      ++replies;
    }
  }
  close(fds[0]);
  EXPECT_EQ(replies, kPairs);
  EXPECT_GT(events, static_cast<int>(Output::kDropEventsAbove / payload.size()) * 9 / 10);
  EXPECT_LT(events, kPairs);
}
