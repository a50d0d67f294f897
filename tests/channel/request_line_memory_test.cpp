// Parsing a request while memory runs out: its own executable, as it replaces the allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "channel/request_line.hpp"

namespace {

// Allocations that may still succeed; every one after them fails, until the limit is lifted.
constexpr long kNoLimit = -1;
std::atomic<long> allocationsLeft{kNoLimit};

}  // namespace

// The compiler sees free() of what "new" returned, not that this file's "new" is malloc().
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  long left = allocationsLeft.load(std::memory_order_relaxed);
  while (left > 0 && !allocationsLeft.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

TEST(ParseRequestLine, RunningOutOfMemoryAtAnyStepThrowsAndTakesApartWhatWasBuilt) {
  // Lists and objects inside an object: the library's own destructor would need memory to take
  // apart a value half built, which it cannot have here, and would end the process.
  std::string line = R"({"id":1,"cmd":"play","x":{"a":[1]},"x":{"b":[2]},"ids":[)";
  for (int i = 0; i < 40; ++i) line += R"({"n":[)" + std::to_string(i) + "]},";
  line += R"("last"]})";
  bool parsed = false;
  long failures = 0;
  for (long allowed = 0; !parsed && allowed < 100000; ++allowed) {
    std::optional<nlohmann::json> request;
    allocationsLeft = allowed;
    try {
      request = sonovel::parseRequestLine(line);
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    allocationsLeft = kNoLimit;
    parsed = request.has_value();
  }
  EXPECT_TRUE(parsed);
  EXPECT_GT(failures, 100);
}
