// Authorization names, the authorization request and the catalog-playback check.
#include <gtest/gtest.h>

#include "music/fixture.hpp"

using namespace sonovel;
using namespace sonovel::test;

namespace {

const AuthorizationStatus kUnknown = static_cast<AuthorizationStatus>(7);

}  // namespace

TEST(MusicAuthorization, StatusNamesAndCatalogCheckWithoutAsking) {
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
      {kUnknown, "denied", false},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(authorizationName(c.status), c.name);
    MusicRig rig(simConfig([&](SimConfig& s) { s.initialStatus = c.status; }));
    EXPECT_STREQ(authorizationName(rig.music.status()), c.name);
    EXPECT_EQ(rig.run(rig.music.canPlayCatalog()), c.canPlay) << c.name;
    // Checking never asks the user, and without authorization the subscription is not looked up.
    EXPECT_EQ(rig.sim.log().authorizationRequests, 0) << c.name;
    EXPECT_EQ(rig.sim.log().subscriptionRequests, c.canPlay ? 1 : 0) << c.name;
  }
}

TEST(MusicAuthorization, CatalogCheckFollowsTheSubscription) {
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
    MusicRig rig(simConfig([&](SimConfig& s) {
      s.initialStatus = AuthorizationStatus::authorized;
      s.subscription = c.subscription;
    }));
    EXPECT_EQ(rig.run(rig.music.canPlayCatalog()), c.canPlay) << c.name;
  }

  MusicRig rig(simConfig([](SimConfig& s) { s.initialStatus = AuthorizationStatus::authorized; }));
  rig.sim.config().failures[SimOperation::currentSubscription] = {"offline"};
  EXPECT_FALSE(rig.run(rig.music.canPlayCatalog()));
  // Every call looks again.
  rig.sim.config().failures.clear();
  EXPECT_TRUE(rig.run(rig.music.canPlayCatalog()));
  EXPECT_EQ(rig.sim.log().subscriptionRequests, 2);
}

TEST(MusicAuthorization, AuthorizeAnswersTheResultingStatus) {
  struct Case {
    const char* name;
    AuthorizationStatus initial;
    AuthorizationStatus answer;
    const char* expected;
  };
  const Case cases[] = {
      {"user allows", AuthorizationStatus::notDetermined, AuthorizationStatus::authorized,
       "authorized"},
      {"user refuses", AuthorizationStatus::notDetermined, AuthorizationStatus::denied, "denied"},
      {"unknown answer", AuthorizationStatus::notDetermined, kUnknown, "denied"},
      {"asked before", AuthorizationStatus::restricted, AuthorizationStatus::authorized,
       "restricted"},
  };
  for (const Case& c : cases) {
    MusicRig rig(simConfig([&](SimConfig& s) {
      s.initialStatus = c.initial;
      s.authorizeAnswer = c.answer;
    }));
    EXPECT_STREQ(authorizationName(rig.run(rig.music.authorize())), c.expected) << c.name;
    EXPECT_STREQ(authorizationName(rig.music.status()), c.expected) << c.name;
  }
}

TEST(MusicAuthorization, AFailingRequestAnswersTheStatusAsItStands) {
  MusicRig rig;
  rig.sim.config().failures[SimOperation::requestAuthorization] = {"no window server"};
  EXPECT_STREQ(authorizationName(rig.run(rig.music.authorize())), "notDetermined");
}
