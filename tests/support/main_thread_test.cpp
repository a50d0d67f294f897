// The main-thread check of each runtime, which the main-thread-only code asserts.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "runtime/asio_runtime.hpp"
#include "runtime/virtual_runtime.hpp"

using namespace sonovel;

namespace {

template <class R>
void expectMainThreadIsTheConstructingOne() {
  auto runtime = std::make_unique<R>();
  EXPECT_TRUE(runtime->isMainThread());
  // Starts as true so that the check fails unless the second thread really stores false. The join
  // comes before the read, so the plain bool needs no lock and the runtime outlives its use there.
  bool elsewhere = true;
  std::thread([&] { elsewhere = runtime->isMainThread(); }).join();
  EXPECT_FALSE(elsewhere);
}

}  // namespace

TEST(MainThread, EachRuntimeKnowsItsMainThread) {
  expectMainThreadIsTheConstructingOne<VirtualRuntime>();
  expectMainThreadIsTheConstructingOne<AsioRuntime>();
}
