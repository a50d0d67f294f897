// The worker thread runs jobs in order on one named thread, started on the first post; the jobs
// queued when it is stopped still run; a job posted after it ended never runs; a thread that cannot
// be started fails the post that needed it, and nothing else.
#include "runtime/worker_thread.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/no_descriptor_left.hpp"

using namespace sonovel;

namespace {

std::string threadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

TEST(WorkerThread, RunsJobsInOrderOnOneNamedThread) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::vector<std::string> names;
  {
    WorkerThread worker("test-worker");
    for (int i = 0; i < 50; ++i) {
      worker.post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
        if (i == 0) names.push_back(threadName());
      });
    }
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (const std::thread::id id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(names, (std::vector<std::string>{"test-worker"}));
}

TEST(WorkerThread, JobsQueuedWhenStoppedRunBeforeTheThreadEnds) {
  WorkerThread worker("test-worker");
  std::promise<void> release;
  std::vector<std::string> ran;
  worker.post([&ran, released = release.get_future().share()] {
    released.wait();
    ran.push_back("first");
  });
  for (const char* job : {"a", "b", "c"}) worker.post([&ran, job] { ran.push_back(job); });
  // One posted by a job while the worker stops runs too.
  worker.post([&] { worker.post([&] { ran.push_back("posted by a job"); }); });
  std::atomic<bool> stopping = false;
  std::thread stopper([&] {
    stopping = true;
    worker.stop();
  });
  while (!stopping) std::this_thread::yield();
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "a", "b", "c", "posted by a job"}));

  // After the thread ended, a job is destroyed unrun.
  auto held = std::make_shared<int>(0);
  bool ranLate = false;
  worker.post([held, &ranLate] { ranLate = true; });
  EXPECT_FALSE(ranLate);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(WorkerThread, IdleWaitsOnTheWakeUpBesideItsOwnWork) {
  // A loop of its own (as libcurl's) runs whenever no job is queued, and each post wakes it.
  std::atomic<int> idles = 0;
  std::atomic<int> done = 0;
  std::vector<int> ran;
  {
    WorkerThread worker("test-worker", [&](int wakeFd) {
      ++idles;
      pollfd wakeUp{wakeFd, POLLIN, 0};
      ::poll(&wakeUp, 1, -1);
    });
    for (int i = 0; i < 3; ++i) {
      worker.post([&ran, &done, i] {
        ran.push_back(i);
        ++done;
      });
      while (done.load() < i + 1) std::this_thread::yield();
      // Once the worker idles after the job, the next post must wake it, or this test hangs. (A
      // wake-up left over from an earlier post may cost it one more turn.)
      while (idles.load() < i + 1) std::this_thread::yield();
    }
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(WorkerThread, AWorkerNeverUsedStartsNoThread) {
#if !defined(__linux__)
  GTEST_SKIP() << "counts the process's threads in the proc file system, which only Linux has";
#else
  const auto threadsNow = [] {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      (void)task;
      ++count;
    }
    return count;
  };
  const int before = threadsNow();
  {
    WorkerThread worker("test-worker");
    EXPECT_EQ(threadsNow(), before);
    worker.stop();
    bool ran = false;
    worker.post([&] { ran = true; });
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(threadsNow(), before);
#endif
}

TEST(WorkerThread, WithNoDescriptorLeftAPostFailsLeavingNothingAndTheNextStartsTheThread) {
  if (test::kSanitizerNeedsDescriptors) GTEST_SKIP() << "the sanitizers need descriptors";
  WorkerThread worker("test-worker");
  const int before = test::openDescriptors();
  {
    test::NoDescriptorLeft full;
    auto held = std::make_shared<int>(0);
    EXPECT_THROW(worker.post([held] {}), std::system_error);
    EXPECT_EQ(held.use_count(), 1);  // the job was destroyed unrun
  }
  EXPECT_EQ(test::openDescriptors(), before);
  std::promise<void> ran;
  worker.post([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
