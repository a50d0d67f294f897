#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "channel/reader.hpp"

using namespace sonovel;

namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
  for (const auto& chunk : chunks) splitter.feed(chunk, onLine);
  splitter.finish(onLine);
  return lines;
}

}  // namespace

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
  EXPECT_EQ(splitter.buffered(), 2u);
}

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
  readRequests(
      fds[0], [&](nlohmann::json request) { ids.push_back(request["id"].get<int>()); },
      [&] { ended = true; });
  writer.join();
  close(fds[0]);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ended);
}

TEST(ReadRequests, ANonBlockingDescriptorWithNoDataYetIsNotTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  std::vector<int> ids;
  bool ended = false;
  std::thread reader([&] {
    readRequests(
        fds[0], [&](nlohmann::json request) { ids.push_back(request["id"].get<int>()); },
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
