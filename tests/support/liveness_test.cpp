#include "support/liveness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace sonovel;

namespace {

// An owner whose callbacks are kept by someone else (as a player keeps its observers).
struct Owner {
  int calls = 0;
  Liveness<Owner> alive{this};
  std::function<void()> callback() {
    return [watch = alive.watch()] {
      if (Owner* owner = watch.get()) ++owner->calls;
    };
  }
};

}  // namespace

TEST(Liveness, CallbacksReachTheirOwnerOnlyWhileItLives) {
  std::vector<std::function<void()>> kept;
  auto owner = std::make_unique<Owner>();
  kept.push_back(owner->callback());
  kept.push_back(owner->callback());
  for (auto& call : kept) call();
  EXPECT_EQ(owner->calls, 2);

  const Liveness<Owner>::Watch watch = owner->alive.watch();
  EXPECT_TRUE(watch);
  owner.reset();
  EXPECT_FALSE(watch);
  EXPECT_EQ(watch.get(), nullptr);
  for (auto& call : kept) call();  // must not touch the freed owner (ASan would tell)
  // A new owner, most likely where the old one was, is not the old one come back.
  auto next = std::make_unique<Owner>();
  EXPECT_FALSE(watch);
  for (auto& call : kept) call();
  EXPECT_EQ(next->calls, 0);
}
