// Authorization names, the authorization request and the catalog-playback check.
#include <gtest/gtest.h>

#include "music/fixture.hpp"

using namespace sonovel;
using namespace sonovel::sim;
using namespace sonovel::test;

namespace {

const AuthorizationStatus kUnknown = static_cast<AuthorizationStatus>(7);

using MusicAuthorization = EngineTest;
ENGINE_TEST_ON_EVERY_BACKEND(MusicAuthorization);

}  // namespace

// The statuses' names on the wire, an unknown one "denied" included, are the channel's to test.
TEST_P(MusicAuthorization, StatusAndCatalogCheckWithoutAsking) {
  struct Case {
    AuthorizationStatus status;
    const char* name;
    bool canPlay;
  };
  const Case cases[] = {
      {AuthorizationStatus::notDetermined, "notDetermined", false},
      {AuthorizationStatus::denied, "denied", false},
      {AuthorizationStatus::restricted, "restricted", false},
      {AuthorizationStatus::authorized, "authorized", true},
      {kUnknown, "unknown", false},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), simConfig([&](SimConfig& s) { s.initialStatus = c.status; }));
    EXPECT_EQ(rig.music.status(), c.status) << c.name;
    EXPECT_EQ(rig.run(rig.music.canPlayCatalog()), c.canPlay) << c.name;
    // Checking never asks the user, and without authorization the subscription is not looked up.
    EXPECT_EQ(rig.sim.log().authorizationRequests, 0) << c.name;
    EXPECT_EQ(rig.sim.log().subscriptionRequests, c.canPlay ? 1 : 0) << c.name;
  }
}

TEST_P(MusicAuthorization, CatalogCheckFollowsTheSubscription) {
  struct Case {
    const char* name;
    SimSubscription subscription;
    bool canPlay;
  };
  const Case cases[] = {
      {"can play", SimSubscription::canPlay, true},
      {"cannot play", SimSubscription::cannotPlay, false},
      {"lookup fails", SimSubscription::fails, false},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), simConfig([&](SimConfig& s) {
                   s.initialStatus = AuthorizationStatus::authorized;
                   s.subscription = c.subscription;
                 }));
    EXPECT_EQ(rig.run(rig.music.canPlayCatalog()), c.canPlay) << c.name;
  }

  MusicRig rig(GetParam(),
               simConfig([](SimConfig& s) { s.initialStatus = AuthorizationStatus::authorized; }));
  rig.sim.config().failures[SimOperation::currentSubscription] = {"offline"};
  EXPECT_FALSE(rig.run(rig.music.canPlayCatalog()));
  // Every call looks again.
  rig.sim.config().failures.clear();
  EXPECT_TRUE(rig.run(rig.music.canPlayCatalog()));
  EXPECT_EQ(rig.sim.log().subscriptionRequests, 2);
}

TEST_P(MusicAuthorization, AuthorizeAnswersTheResultingStatus) {
  struct Case {
    const char* name;
    AuthorizationStatus initial;
    AuthorizationStatus answer;
    AuthorizationStatus expected;
  };
  const Case cases[] = {
      {"user allows", AuthorizationStatus::notDetermined, AuthorizationStatus::authorized,
       AuthorizationStatus::authorized},
      {"user refuses", AuthorizationStatus::notDetermined, AuthorizationStatus::denied,
       AuthorizationStatus::denied},
      // Passed on as it came; the reply names it "denied".
      {"unknown answer", AuthorizationStatus::notDetermined, kUnknown, kUnknown},
      {"asked before", AuthorizationStatus::restricted, AuthorizationStatus::authorized,
       AuthorizationStatus::restricted},
  };
  for (const Case& c : cases) {
    MusicRig rig(GetParam(), simConfig([&](SimConfig& s) {
                   s.initialStatus = c.initial;
                   s.authorizeAnswer = c.answer;
                 }));
    EXPECT_EQ(rig.run(rig.music.authorize()), c.expected) << c.name;
    EXPECT_EQ(rig.music.status(), c.expected) << c.name;
  }
}

TEST_P(MusicAuthorization, AFailingRequestAnswersTheStatusAsItStands) {
  MusicRig rig(GetParam());
  rig.sim.config().failures[SimOperation::requestAuthorization] = {"no window server"};
  EXPECT_EQ(rig.run(rig.music.authorize()), AuthorizationStatus::notDetermined);
}
