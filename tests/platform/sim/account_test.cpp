#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include "sim_fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;

namespace {

using AccountTest = SimFixture;

TEST(AccountDefaults, TheUserAllowsAccessAfterAbout50Ms) {
  VirtualRuntime rt;
  Simulator sim(rt);
  auto& account = sim.service().account;
  EXPECT_EQ(account.currentStatus(), AuthorizationStatus::notDetermined);
  EXPECT_EQ(rt.run(account.requestAuthorization()), AuthorizationStatus::authorized);
  EXPECT_GE(rt.monoNow(), 45ms);
  EXPECT_LE(rt.monoNow(), 55ms);
  EXPECT_EQ(account.currentStatus(), AuthorizationStatus::authorized);
  const MonoTime t = rt.monoNow();
  EXPECT_EQ(rt.run(account.requestAuthorization()), AuthorizationStatus::authorized);
  EXPECT_EQ(rt.monoNow(), t) << "a decided status is answered at once";
  EXPECT_TRUE(rt.run(account.currentSubscription()).canPlayCatalogContent);
}

TEST_F(AccountTest, StatusKnobs) {
  struct Case {
    AuthorizationStatus initial, answer, expected;
  };
  const auto odd = static_cast<AuthorizationStatus>(7);
  const Case cases[] = {
      {AuthorizationStatus::notDetermined, AuthorizationStatus::denied,
       AuthorizationStatus::denied},
      {AuthorizationStatus::notDetermined, AuthorizationStatus::restricted,
       AuthorizationStatus::restricted},
      {AuthorizationStatus::notDetermined, odd, odd},
      {AuthorizationStatus::denied, AuthorizationStatus::authorized, AuthorizationStatus::denied},
      {odd, AuthorizationStatus::authorized, odd},
  };
  for (const auto& c : cases) {
    SimConfig config = fixedDelays();
    config.initialStatus = c.initial;
    config.authorizeAnswer = c.answer;
    Simulator sim(rt, config);
    auto& account = sim.service().account;
    EXPECT_EQ(account.currentStatus(), c.initial);
    EXPECT_EQ(rt.run(account.requestAuthorization()), c.expected);
    EXPECT_EQ(account.currentStatus(), c.expected);
  }
}

TEST_F(AccountTest, TwoRequestsInFlightBothGetTheAnswer) {
  auto& account = sim.service().account;
  std::optional<AuthorizationStatus> first;
  asio::co_spawn(rt.executor(), account.requestAuthorization(),
                 [&](std::exception_ptr, AuthorizationStatus status) { first = status; });
  rt.runFor(10ms);
  EXPECT_EQ(rt.run(account.requestAuthorization()), AuthorizationStatus::authorized);
  EXPECT_EQ(first, AuthorizationStatus::authorized);
  EXPECT_EQ(sim.log().authorizationRequests, 2);
}

TEST_F(AccountTest, SubscriptionAnswers) {
  auto& account = sim.service().account;
  sim.config().subscription = SimSubscription::cannotPlay;
  EXPECT_FALSE(rt.run(account.currentSubscription()).canPlayCatalogContent);
  sim.config().subscription = SimSubscription::fails;
  try {
    rt.run(account.currentSubscription());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), sim.config().subscriptionFailureText);
  }
  sim.config().subscription = SimSubscription::canPlay;
  sim.config().failures[SimOperation::currentSubscription] = {"offline", 1};
  EXPECT_TRUE(rt.run(account.currentSubscription()).canPlayCatalogContent);
  EXPECT_THROW(rt.run(account.currentSubscription()), std::runtime_error);
  EXPECT_EQ(sim.log().subscriptionRequests, 4);

  sim.config().failures[SimOperation::requestAuthorization] = {"denied by policy"};
  EXPECT_THROW(rt.run(account.requestAuthorization()), std::runtime_error);
  EXPECT_EQ(account.currentStatus(), AuthorizationStatus::notDetermined);
}

// A user who refused access: the catalog, the history, the library and the web API fail as they
// do for such a user, so that nothing can be played or read; until the user is asked, and once
// access is allowed, they answer.
TEST_F(AccountTest, ARefusedUserGetsNoCatalogHistoryOrWebApi) {
  const auto odd = static_cast<AuthorizationStatus>(7);
  struct Case {
    AuthorizationStatus initial, answer;
    bool refusedBeforeAsking, refusedAfter;
  };
  const Case cases[] = {
      {AuthorizationStatus::notDetermined, AuthorizationStatus::authorized, false, false},
      {AuthorizationStatus::notDetermined, AuthorizationStatus::denied, false, true},
      {AuthorizationStatus::notDetermined, AuthorizationStatus::restricted, false, true},
      {AuthorizationStatus::denied, AuthorizationStatus::authorized, true, true},
      {AuthorizationStatus::restricted, AuthorizationStatus::authorized, true, true},
      {odd, AuthorizationStatus::authorized, true, true},
      {AuthorizationStatus::authorized, AuthorizationStatus::denied, false, false},
  };
  for (const auto& c : cases) {
    SimConfig config = fixedDelays();
    config.initialStatus = c.initial;
    config.authorizeAnswer = c.answer;
    Simulator sim(rt, config);
    auto& service = sim.service();
    const auto refused = [&](auto awaitable) {
      try {
        rt.run(std::move(awaitable));
        return false;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kAccessRefusedText);
        return true;
      }
    };
    const auto everyRequestRefused = [&](bool expected) {
      EXPECT_EQ(refused(service.catalog.songs({"11"})), expected);
      EXPECT_EQ(refused(service.history.recentlyPlayedSongs(5)), expected);
      EXPECT_EQ(refused(service.history.librarySongsByPlayCount(5)), expected);
      EXPECT_EQ(refused(service.webApi.data({"/v1/me/history/heavy-rotation", "limit=10"})),
                expected);
    };
    SCOPED_TRACE(static_cast<int>(c.initial) * 10 + static_cast<int>(c.answer));
    everyRequestRefused(c.refusedBeforeAsking);
    rt.run(service.account.requestAuthorization());
    everyRequestRefused(c.refusedAfter);
  }
}

}  // namespace
