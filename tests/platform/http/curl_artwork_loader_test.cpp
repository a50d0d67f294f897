#include "platform/http/curl_artwork_loader.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/http/curl_transfer_thread.hpp"
#include "platform/http/loopback_http_server.hpp"
#include "runtime/asio_runtime.hpp"
#include "runtime/owned_task.hpp"

using namespace sonovel;
using namespace sonovel::http;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;
// 20 * 1,048,576 = 20,971,520 bytes, the largest body expected to arrive; one byte more must give
// none.
constexpr std::size_t kCap = 20u << 20;

// A file that cannot be opened fails the test but does not end it: the caller goes on with an
// empty string.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SONOVEL_IMAGE_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

struct Outcome {
  bool done = false;
  bool aborted = false;
  std::optional<Bytes> body;
};

// The URL and the outcome are taken by value so that the coroutine's frame owns them across the
// suspension. The loader is only referenced.
asio::awaitable<void> fetchInto(ArtworkLoader& loader, std::string url,
                                std::shared_ptr<Outcome> outcome) {
  outcome->body = co_await loader.fetch(std::move(url));
  outcome->done = true;
}

// The same, noting a wait that ends by cancellation.
asio::awaitable<void> fetchUnlessCancelled(ArtworkLoader& loader, std::string url,
                                           std::shared_ptr<Outcome> outcome) {
  try {
    co_await fetchInto(loader, std::move(url), outcome);
  } catch (const std::system_error& error) {
    outcome->aborted = error.code() == asio::error::operation_aborted;
  }
}

// Only queues the work: the fetch makes progress while `runUntil` turns the loop. The caller and
// the coroutine share the outcome.
std::shared_ptr<Outcome> startFetch(AsioRuntime& rt, ArtworkLoader& loader, std::string url) {
  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(rt.executor(), fetchInto(loader, std::move(url), outcome), asio::detached);
  return outcome;
}

// Runs the main loop until `done` holds. The deadline is only a safety net against a hang; a
// loopback transfer takes milliseconds.
[[nodiscard]] bool runUntil(AsioRuntime& rt, const std::function<bool()>& done) {
  // Without the guard the context would stop whenever no handler is pending, although a transfer
  // is still under way on another thread. `restart` clears such a stop left by an earlier run.
  auto guard = asio::make_work_guard(rt.context());
  rt.context().restart();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The short limit brings the loop back to the deadline check even when no handler arrives.
    rt.context().run_one_for(100ms);
  }
  return true;
}

// The server reports what its connection threads see to the main loop.
struct Events {
  std::multiset<std::string> seen;
};

struct Fixture {
  AsioRuntime rt;
  Events events;
  test::LoopbackHttpServer server{
      [this](const std::string& event) { rt.post([this, event] { events.seen.insert(event); }); }};
};

// The libcurl the agent loads: on a Mac the system's own copy, by its full path.
#if defined(__APPLE__)
constexpr const char* kLibcurl = "/usr/lib/libcurl.4.dylib";
#else
constexpr const char* kLibcurl = "libcurl.so.4";
#endif

bool libcurlLoaded() {
  void* handle = dlopen(kLibcurl, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

#if defined(__linux__)
// Counts the threads of this process that carry the transfer worker's name; the loopback
// server's connection threads come and go beside it.
int transferWorkers() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name) && name == CurlTransferThread::kWorkerName) ++count;
  }
  return count;
}
#endif

}  // namespace

// Runs in a fresh process, where no earlier test has loaded libcurl yet.
TEST(CurlArtworkLoaderDeathTest, LoadsLibcurlOnlyWithTheFirstDownload) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool atStart = libcurlLoaded();
        bool constructed = false;
        bool judged = false;
        bool url = false;
        bool body = false;
        {
          // Gone before the exit: the server's threads are joined.
          Fixture f;
          f.server.serve("/art.png", "png");
          CurlArtworkLoader loader(f.rt);
          constructed = libcurlLoaded();
          url = loader.isUrl(f.server.url("/art.png"));
          judged = libcurlLoaded();
          auto outcome = startFetch(f.rt, loader, f.server.url("/art.png"));
          body = runUntil(f.rt, [&] { return outcome->done; }) && outcome->body == bytesOf("png");
        }
        std::fprintf(stderr, "start=%d constructed=%d isUrl=%d url=%d fetched=%d body=%d\n",
                     atStart, constructed, judged, url, libcurlLoaded(), body);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "start=0 constructed=0 isUrl=0 url=1 fetched=1 body=1");
}

// The child finds the stand-in libcurl first: it loads, on the transfers' worker and not on the
// main thread, but lacks every function.
TEST(CurlArtworkLoaderDeathTest, WithoutAUsableLibcurlEveryDownloadEndsWithNone) {
#if !defined(__linux__)
  GTEST_SKIP() << "the loader's search path leads to the stand-in libcurl on Linux only: the "
                  "Mac build opens libcurl by its full path";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* previous = std::getenv("LD_LIBRARY_PATH");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ASSERT_EQ(setenv("LD_LIBRARY_PATH", SONOVEL_UNUSABLE_CURL_DIR, 1), 0);
  EXPECT_EXIT(
      {
        Fixture f;
        f.server.serve("/art.png", "png");
        CurlArtworkLoader loader(f.rt);
        auto outcome = startFetch(f.rt, loader, f.server.url("/art.png"));
        const bool done = runUntil(f.rt, [&] { return outcome->done; });
        std::fprintf(stderr, "done=%d body=%d\n", done, outcome->body.has_value());
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      std::string("libcurl loaded on thread ") + CurlTransferThread::kWorkerName +
          "\n(.|\n)*done=1 body=0");
  if (saved) {
    setenv("LD_LIBRARY_PATH", saved->c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
#endif
}

// On a Mac the agent opens the system's libcurl by its full path, so that no copy that dyld
// would find first for a leaf name (in the working folder, say), which the hardened runtime's
// library validation would refuse, stands in for it: here the working folder holds the stand-in.
TEST(CurlArtworkLoaderDeathTest, OnAMacTheSystemsLibcurlLoadsWhateverTheWorkingFolderHolds) {
#if !defined(__APPLE__)
  GTEST_SKIP() << "the full path of the system's libcurl is the Mac build's";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool body = false;
        if (chdir(SONOVEL_UNUSABLE_CURL_DIR) == 0) {
          Fixture f;
          f.server.serve("/art.png", "png");
          CurlArtworkLoader loader(f.rt);
          auto outcome = startFetch(f.rt, loader, f.server.url("/art.png"));
          body = runUntil(f.rt, [&] { return outcome->done; }) && outcome->body == bytesOf("png");
        }
        // Every libcurl among the loaded images: the system's and no other.
        int system = 0;
        int others = 0;
        for (std::uint32_t i = 0; i < _dyld_image_count(); ++i) {
          const std::string image = _dyld_get_image_name(i);
          if (image.find("libcurl") == std::string::npos) continue;
          ++(image == kLibcurl ? system : others);
        }
        std::fprintf(stderr, "system=%d others=%d body=%d\n", system, others, body);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "system=1 others=0 body=1");
#endif
}

TEST(CurlArtworkLoader, StartsItsWorkerOnTheFirstDownloadAndStopsItWithTheLoader) {
#if !defined(__linux__)
  GTEST_SKIP() << "counts the threads by name in the proc file system, which only Linux has";
#else
  Fixture f;
  const std::string png = fixture("tiny.png");
  f.server.serve("/art.png", png);
  auto loader = std::make_unique<CurlArtworkLoader>(f.rt);
  EXPECT_TRUE(loader->isUrl(f.server.url("/art.png")));
  EXPECT_EQ(transferWorkers(), 0);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto outcome = startFetch(f.rt, *loader, f.server.url("/art.png"));
    ASSERT_TRUE(runUntil(f.rt, [&] { return outcome->done; }));
    EXPECT_TRUE(outcome->body == bytesOf(png));
    EXPECT_EQ(transferWorkers(), 1);
  }

  loader.reset();
  EXPECT_EQ(transferWorkers(), 0);
#endif
}

TEST(CurlArtworkLoader, IsUrlAcceptsAbsoluteUrlsOnly) {
  AsioRuntime rt;
  const CurlArtworkLoader loader(rt);
  // The last text is built with its length, 28: 23 characters of a valid URL, a NUL and ".jpg".
  // Without the length it would end at the NUL and equal the first case, which is accepted.
  const struct {
    std::string text;
    bool url;
  } cases[] = {
      {"https://a.example/x.png", true},
      {"http://127.0.0.1:8080/art?size=600", true},
      // A URL; the download refuses its scheme.
      {"file:///x", true},
      {"not a url", false},
      {"", false},
      {"/relative/x.png", false},
      {"a.example/x.png", false},
      {std::string("https://a.example/x.png\0.jpg", 28), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loader.isUrl(c.text), c.url) << c.text;
  }
}

TEST(CurlArtworkLoader, DeliversEveryBodyOverHttpAndEndsEveryOtherCaseWithNone) {
  Fixture f;
  const std::string png = fixture("tiny.png");
  const std::string jpeg = fixture("tiny.jpg");
  f.server.serve("/art.png", png);
  f.server.serve("/art.jpg", jpeg);
  // Content servers answer with a placeholder image under an error status.
  f.server.serve("/placeholder-404.png", png, "404 Not Found");
  f.server.serve("/placeholder-500.png", png, "500 Internal Server Error");
  // Points at the port where the HTTP server listens, so the address itself is reachable and only
  // the scheme differs.
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(f.server.port()) + "/art.png";
  const struct {
    std::string name;
    std::string url;
    std::optional<Bytes> body;
  } cases[] = {
      {"png", f.server.url("/art.png"), bytesOf(png)},
      {"jpeg", f.server.url("/art.jpg"), bytesOf(jpeg)},
      {"redirect to http", f.server.url("/redirect?/art.png"), bytesOf(png)},
      {"exactly 20 MiB without a length", f.server.url("/stream?" + std::to_string(kCap)),
       Bytes(kCap, 'z')},
      // The status is not looked at: the body arrives, and the decoder judges it.
      {"404 with an image", f.server.url("/placeholder-404.png"), bytesOf(png)},
      {"500 with an image", f.server.url("/placeholder-500.png"), bytesOf(png)},
      {"404 with a text", f.server.url("/missing"), bytesOf("not found")},
      {"500 with a text", f.server.url("/error"), bytesOf("oops")},
      {"one byte over 20 MiB without a length", f.server.url("/stream?" + std::to_string(kCap + 1)),
       std::nullopt},
      {"over 20 MiB announced", f.server.url("/declared?" + std::to_string(kCap + 1)),
       std::nullopt},
      {"file", "file:///etc/passwd", std::nullopt},
      {"ftp", ftp, std::nullopt},
      {"redirect to file", f.server.url("/redirect?file:///etc/passwd"), std::nullopt},
      {"redirect to ftp", f.server.url("/redirect?" + ftp), std::nullopt},
      {"redirect loop", f.server.url("/loop"), std::nullopt},
      {"not a url", "not a url", std::nullopt},
  };

  // All at once: the loader runs its transfers side by side.
  CurlArtworkLoader loader(f.rt);
  // Kept in the order of `cases`, so that index i pairs an outcome with its expectation below.
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (const auto& c : cases) outcomes.push_back(startFetch(f.rt, loader, c.url));
  ASSERT_TRUE(runUntil(f.rt, [&] {
    return std::all_of(outcomes.begin(), outcomes.end(), [](auto& o) { return o->done; });
  }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Ends the test on a mismatch, which keeps the dereference below from reaching an empty body.
    ASSERT_EQ(outcomes[i]->body.has_value(), cases[i].body.has_value());
    if (cases[i].body) {
      EXPECT_TRUE(*outcomes[i]->body == *cases[i].body);
    }
  }
}

TEST(CurlArtworkLoader, AHangingServerHoldsUpNoOtherDownloadAndDestroyingTheLoaderAbortsIt) {
  Fixture f;
  const std::string png = fixture("tiny.png");
  f.server.serve("/art.png", png);
  auto loader = std::make_unique<CurlArtworkLoader>(f.rt);

  auto hanging = startFetch(f.rt, *loader, f.server.url("/hang"));
  // Waits until the server reports the hanging request, so that the quick download really runs
  // beside it.
  ASSERT_TRUE(runUntil(f.rt, [&] { return f.events.seen.count("hang open") == 1; }));
  auto quick = startFetch(f.rt, *loader, f.server.url("/art.png"));
  ASSERT_TRUE(runUntil(f.rt, [&] { return quick->done; }));
  EXPECT_TRUE(quick->body == bytesOf(png));
  EXPECT_FALSE(hanging->done);

  // The connection closes at once, long before the 60 s time-out; the waiting coroutine is
  // destroyed without resuming, and its frame lets go of what it held.
  loader.reset();
  ASSERT_TRUE(runUntil(f.rt, [&] { return f.events.seen.count("hang closed") == 1; }));
  // The count falls from 2 to 1 when the coroutine's frame, which holds the other reference, is
  // destroyed.
  ASSERT_TRUE(runUntil(f.rt, [&] { return hanging.use_count() == 1; }));
  EXPECT_FALSE(hanging->done);
}

TEST(CurlArtworkLoader, ACancelledDownloadLeavesLibcurlAtOnceAndItsWaitEnds) {
  Fixture f;
  CurlArtworkLoader loader(f.rt);
  auto outcome = std::make_shared<Outcome>();
  OwnedTask task(f.rt.executor(), fetchUnlessCancelled(loader, f.server.url("/hang"), outcome));
  ASSERT_TRUE(runUntil(f.rt, [&] { return f.events.seen.count("hang open") == 1; }));

  // Long before the 60 s time-out: the connection is closed and the waiter resumed.
  task.reset();
  ASSERT_TRUE(runUntil(f.rt, [&] { return outcome->aborted; }));
  ASSERT_TRUE(runUntil(f.rt, [&] { return f.events.seen.count("hang closed") == 1; }));
  EXPECT_FALSE(outcome->done);
}
