#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "channel/reader.hpp"

using namespace sonovel;

namespace {

// Feeds the chunks in order and then calls finish, which delivers a last line that had no line
// feed. Each view is copied into a string, so the result does not depend on the splitter's buffer.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
  for (const auto& chunk : chunks) splitter.feed(chunk, onLine);
  splitter.finish(onLine);
  return lines;
}

}  // namespace

// A line feed ends a line even when nothing precedes it, so two of them give two empty lines,
// whereas an empty chunk gives none.
TEST(LineSplitter, LinesAcrossChunkBoundaries) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } const cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a", "b", "\n", "c"}, {"ab", "c"}},  // the last line needs no line feed
      {{"\n\n"}, {"", ""}},
      {{"x\r\n"}, {"x\r"}},  // CR stays; the parser treats it as whitespace
      {{""}, {}},
      {{"abc"}, {"abc"}},
      {{std::string(3'000'000, 'z'), "\nq"}, {std::string(3'000'000, 'z'), "q"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines);
}

TEST(LineSplitter, KeepsOnlyTheUnfinishedLine) {
  LineSplitter splitter;
  int lines = 0;
  splitter.feed(std::string(5'000'000, 'a') + "\nbc", [&](std::string_view) { ++lines; });
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(LineSplitterTestSeam::buffered(splitter), 2u);
}

// The array, the text that is not JSON and the empty line are skipped without ending the reading,
// and the carriage return after request 2 does no harm.
TEST(ReadRequests, HandsOverRequestsInOrderThenTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([fd = fds[1]] {
    const std::string input =
        "{\"id\":1}\n[1]\nnot json\n{\"id\":2}\r\n\n{\"id\":3}";  // no line feed at the end
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
  });
  std::vector<int> ids;
  bool ended = false;
  // Runs on the test's own thread and returns after the end of input, so ids and ended are
  // complete below.
  readRequestBatches(
      fds[0],
      [&](std::vector<nlohmann::json> batch) {
        for (const nlohmann::json& request : batch) ids.push_back(request["id"].get<int>());
      },
      [&] { ended = true; });
  writer.join();
  close(fds[0]);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ended);
}

TEST(ReadRequests, ANonBlockingDescriptorWithNoDataYetIsNotTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With this flag a read of an empty pipe fails at once instead of blocking, and the reader has
  // to tell that from a closed pipe.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  std::vector<int> ids;
  bool ended = false;
  std::thread reader([&] {
    readRequestBatches(
        fds[0],
        [&](std::vector<nlohmann::json> batch) {
          for (const nlohmann::json& request : batch) ids.push_back(request["id"].get<int>());
        },
        [&] { ended = true; });
  });
  // The reader finds the pipe empty first; the request and the end come after it has looked.
  const std::string input = "{\"id\":7}\n";
  for (int attempt = 0; attempt < 1000 && !ended; ++attempt) std::this_thread::yield();
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(ids, (std::vector<int>{7}));
  EXPECT_TRUE(ended);
}

namespace {

// The ids of each batch readRequestBatches hands over, and whether the end came after them all.
struct Batches {
  // Guards ids and ended while a reader thread is running. The tests look at them without it only
  // after read has returned or its thread is joined.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<int>> ids;
  bool ended = false;

  // Blocks the calling thread until the end of input.
  void read(int fd) {
    readRequestBatches(
        fd,
        [this](std::vector<nlohmann::json> batch) {
          std::vector<int> batchIds;
          for (const auto& request : batch) batchIds.push_back(request["id"].get<int>());
          std::lock_guard guard(lock);
          // No batch may follow the end.
          EXPECT_FALSE(ended);
          ids.push_back(batchIds);
          changed.notify_all();
        },
        [this] {
          std::lock_guard guard(lock);
          ended = true;
          changed.notify_all();
        });
  }
  // Also returns at once when the batches came before the call, since the condition is checked
  // before sleeping.
  void waitForBatches(std::size_t count) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return ids.size() >= count; });
  }
};

void writeAll(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

}  // namespace

TEST(ReadRequestBatches, TheLinesOfOneReadGoOverTogetherInBatchesOfBoundedSize) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // All of it lies in the pipe before the reader starts, so that its first read takes it all.
  std::string input;
  std::vector<int> all;
  for (int id = 1; id <= 300; ++id) {
    input += "{\"id\":" + std::to_string(id) + "}\n";
    // Lines that are not requests must neither take a place in a batch nor break the order of the
    // ids around them.
    if (id % 7 == 0) input += "[skipped]\n";
    all.push_back(id);
  }
  // About 3.6 kB, which fits into a pipe at Linux's default size, so this write finishes with
  // nobody reading yet.
  writeAll(fds[1], input);
  close(fds[1]);
  Batches batches;
  batches.read(fds[0]);
  close(fds[0]);
  std::vector<int> joined;
  for (const auto& batch : batches.ids) {
    EXPECT_LE(batch.size(), kMaxRequestBatch);
    joined.insert(joined.end(), batch.begin(), batch.end());
  }
  // The division rounds up: were the bound 64, 300 requests would make four full batches and one
  // of 44, five in all. More batches would mean that some went over before they were full.
  EXPECT_EQ(batches.ids.size(), (300 + kMaxRequestBatch - 1) / kMaxRequestBatch);
  EXPECT_EQ(joined, all);
  EXPECT_TRUE(batches.ended);
}

TEST(ReadRequestBatches, ALineCutBetweenReadsGoesOverWithTheReadThatEndsIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Batches batches;
  std::thread reader([&] { batches.read(fds[0]); });
  writeAll(fds[1], "{\"id\":1}\n{\"id\":2}\n{\"id\"");
  batches.waitForBatches(1);  // what was complete went over without waiting for the rest
  // Written only after the first batch has been seen; otherwise one read could take both pieces
  // and hand over 1 to 4 together. This piece completes request 3 and leaves 5 without its line
  // feed.
  writeAll(fds[1], ":3}\n{\"id\":4}\n{\"id\":5}");
  batches.waitForBatches(2);
  close(fds[1]);  // the end of input completes the last line
  reader.join();
  close(fds[0]);
  EXPECT_EQ(batches.ids, (std::vector<std::vector<int>>{{1, 2}, {3, 4}, {5}}));
  EXPECT_TRUE(batches.ended);
}

TEST(ReadRequestBatches, StopsReadingWhileTooManyRequestsWaitForTheirRepliesAndLosesNone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr int kRequests = 100'000;  // about 1 MB, far more than the pipe holds
  std::atomic<bool> written = false;
  std::thread writer([&] {
    std::string input;
    for (int id = 0; id < kRequests; ++id) input += "{\"id\":" + std::to_string(id) + "}\n";
    writeAll(fds[1], input);
    close(fds[1]);
    written = true;
  });
  RequestFlow flow;
  std::mutex lock;
  std::deque<std::pair<std::vector<nlohmann::json>, std::vector<RequestFlow::Ticket>>> handed;
  bool ended = false;
  std::thread reader([&] {
    readRequestBatches(
        fds[0],
        [&](std::vector<nlohmann::json> batch, std::vector<RequestFlow::Ticket> tickets) {
          EXPECT_EQ(tickets.size(), batch.size());
          std::lock_guard guard(lock);
          handed.emplace_back(std::move(batch), std::move(tickets));
        },
        [&] {
          std::lock_guard guard(lock);
          ended = true;
        },
        flow);
  });
  // The reader stops once the bound is passed, and the writer blocks.
  auto settled = [&flow] {
    std::size_t waiting = 0;
    for (int still = 0; still < 20; ++still) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (RequestFlowTestSeam::waitingRequests(flow) != waiting) still = 0;
      waiting = RequestFlowTestSeam::waitingRequests(flow);
    }
    return waiting;
  };
  // At most one batch beyond the bound, however many requests one read holds.
  const std::size_t waiting = settled();
  EXPECT_GE(waiting, RequestFlow::kMaxWaitingRequests);
  EXPECT_LE(waiting, RequestFlow::kMaxWaitingRequests + kMaxRequestBatch);
  // Served but not answered (a command that waits holds its ticket): they still count.
  std::vector<int> ids;
  std::vector<RequestFlow::Ticket> inProgress;
  {
    std::lock_guard guard(lock);
    for (auto& [batch, tickets] : handed) {
      for (const auto& request : batch) ids.push_back(request["id"].get<int>());
      for (auto& ticket : tickets) inProgress.push_back(std::move(ticket));
    }
    handed.clear();
  }
  EXPECT_EQ(settled(), waiting);
  EXPECT_FALSE(written);
  // Answering lets it read on, to the end, with every request in its order.
  inProgress.clear();
  for (bool done = false; !done;) {
    std::vector<nlohmann::json> batch;
    std::vector<RequestFlow::Ticket> tickets;
    {
      std::lock_guard guard(lock);
      if (!handed.empty()) {
        std::tie(batch, tickets) = std::move(handed.front());
        handed.pop_front();
      } else {
        done = ended;
      }
    }
    if (batch.empty()) {
      std::this_thread::yield();
      continue;
    }
    for (const auto& request : batch) ids.push_back(request["id"].get<int>());
    tickets.clear();
    EXPECT_LE(RequestFlowTestSeam::waitingRequests(flow),
              RequestFlow::kMaxWaitingRequests + kMaxRequestBatch);
  }
  writer.join();
  reader.join();
  close(fds[0]);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(ids[i], i);
  EXPECT_EQ(RequestFlowTestSeam::waitingRequests(flow), 0u);
}

// A sanitizer's shadow memory needs far more address space than the limit below leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SONOVEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SONOVEL_TEST_SANITIZED 1
#endif
#endif
// Darwin takes an address-space limit but does not enforce it: the test needs Linux.
#if defined(__linux__) && !defined(SONOVEL_TEST_SANITIZED)
namespace {

long statusKb(const char* key) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long value = 0;
  const std::size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
      value = std::atol(line + length + 1);
    }
  }
  std::fclose(status);
  return value;
}

// In a child whose address space can grow by 256 MiB only: a line of 1 GiB cannot be held. The
// exit status says whether the line was skipped and the lines after it read.
[[noreturn]] void feedALineThereIsNoMemoryFor() {
  const auto bytes = static_cast<rlim_t>(statusKb("VmSize") + (256 << 10)) << 10;
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
  const std::string chunk(1 << 20, 'a');
  for (int i = 0; i < 1024; ++i) splitter.feed(chunk, onLine);
  splitter.feed("aaa\n{\"id\":1}\n{\"id\"", onLine);
  splitter.feed(":2}", onLine);
  splitter.finish(onLine);
  const std::vector<std::string> expected{"{\"id\":1}", "{\"id\":2}"};
  std::_Exit(LineSplitterTestSeam::skipped(splitter) == 1 && lines == expected ? 0 : 1);
}

}  // namespace

TEST(LineSplitterDeathTest, ALineThereIsNoMemoryForIsSkippedAndTheNextIsRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(feedALineThereIsNoMemoryFor(), ::testing::ExitedWithCode(0), "");
}
#elif !defined(__linux__)
TEST(LineSplitterDeathTest, ALineThereIsNoMemoryForIsSkippedAndTheNextIsRead) {
  GTEST_SKIP() << "bounds the address space, which only Linux enforces";
}
#endif
