// The hand-off's start confirmation, fit and lead learning, without a player.
#include "music/handoff_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "music/start_watch.hpp"

using namespace sonovel;

namespace {

// Samples every `stepMs` of a player that sits at `seek` until `startMs` and then runs at `rate`.
std::vector<Sample> run(double seek, double startMs, double rate, double stepMs, int count) {
  std::vector<Sample> samples;
  for (int i = 0; i < count; ++i) {
    const double t = i * stepMs;
    samples.push_back({t, seek + std::max(0.0, t - startMs) / 1000 * rate});
  }
  return samples;
}

struct Outcome {
  std::optional<double> confirmMs;
  std::optional<double> atMs;
  std::size_t samples = 0;
};

Outcome watch(double seek, const std::vector<Sample>& samples) {
  StartWatch w(seek);
  Outcome o;
  for (const auto& s : samples) {
    if (auto at = w.add(s)) o.atMs = at;
  }
  o.confirmMs = w.confirmMs();
  o.samples = w.confirmationSamples().size();
  return o;
}

}  // namespace

TEST(StartWatch, ConfirmsAPlausibleStartOnly) {
  // Real time: the first sample past seek + 2 ms is at 4 ms (position +3 ms); seven samples
  // span the 12 ms, so the one at 16 ms confirms.
  Outcome o = watch(10, run(10, 1, 1.0, 2, 200));
  ASSERT_TRUE(o.confirmMs);
  EXPECT_DOUBLE_EQ(*o.confirmMs, 16);
  EXPECT_NEAR(*o.atMs, 1, 1e-6);
  EXPECT_EQ(o.samples, 7u + 191u);  // the seven start samples, then every later one

  // 1.6 times real time never passes the rate test, nor does 0.5.
  EXPECT_FALSE(watch(10, run(10, 1, 1.6, 2, 2000)).confirmMs);
  EXPECT_FALSE(watch(10, run(10, 1, 0.5, 2, 2000)).confirmMs);
  // Just inside the bounds.
  EXPECT_TRUE(watch(10, run(10, 1, 1.45, 2, 100)).confirmMs);
  EXPECT_TRUE(watch(10, run(10, 1, 0.65, 2, 100)).confirmMs);

  // A player that never leaves the 2 ms band past the seek position.
  EXPECT_FALSE(watch(10, run(10, 1e9, 1.0, 2, 2000)).confirmMs);
}

TEST(StartWatch, StallRestartsTheStartSamples) {
  // Moving from 0 ms, standing still from 10 to 20 ms, moving again.
  std::vector<Sample> samples;
  for (double t = 0; t <= 60; t += 2) {
    const double moved = t < 10 ? t : (t < 20 ? 10 : t - 10);
    samples.push_back({t, 10 + moved / 1000});
  }
  Outcome o = watch(10, samples);
  ASSERT_TRUE(o.confirmMs);
  // Without the stall rule 4..16 ms would confirm at 16 ms. Each repeated value from 12 to 20 ms
  // restarts the count, so the confirmation comes 12 ms after the last one.
  EXPECT_DOUBLE_EQ(*o.confirmMs, 32);
  EXPECT_NEAR(*o.atMs, 10, 1e-6);  // the player left the seek position 10 ms after its resume
}

TEST(StartWatch, ConfirmsWithThreeWidelySpacedSamples) {
  Outcome o = watch(10, run(10, -3, 1.0, 7, 3));
  ASSERT_TRUE(o.confirmMs);
  EXPECT_DOUBLE_EQ(*o.confirmMs, 14);
  EXPECT_EQ(o.samples, 3u);
}

TEST(StartWatch, EnoughAfter160MsPastConfirmation) {
  StartWatch w(10);
  for (const auto& s : run(10, -3, 1.0, 2, 7)) w.add(s);
  ASSERT_TRUE(w.confirmed());
  EXPECT_FALSE(w.enough(*w.confirmMs() + 160));
  EXPECT_TRUE(w.enough(*w.confirmMs() + 160.5));
}

TEST(StartFit, FindsTheCrossingOfTheSeekPosition) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    double seek;
    double startedAtMs;
    double slope;
  };
  const std::vector<Case> cases = {
      // Position 10.010 at 1000 ms running at real time: it was at 10 s at 990 ms.
      {"real time", {{1000, 10.010}, {1010, 10.020}, {1020, 10.030}, {1030, 10.040}}, 10, 990, 1},
      {"double speed",
       {{1000, 10.020}, {1010, 10.040}, {1020, 10.060}, {1030, 10.080}},
       10,
       990,
       2},
      // A flat line crosses with the divisor 0.5 but reports its own slope.
      {"flat", {{1000, 10.010}, {1010, 10.010}, {1020, 10.010}, {1030, 10.010}}, 10, 980, 0},
      {"one instant", {{1000, 10.010}, {1000, 10.012}, {1000, 10.014}, {1000, 10.016}}, 10, 987, 1},
  };
  for (const auto& c : cases) {
    const StartFit fit = fitStart(c.samples, c.seek);
    EXPECT_NEAR(fit.startedAtMs, c.startedAtMs, 1e-6) << c.name;
    EXPECT_NEAR(fit.slope, c.slope, 1e-9) << c.name;
  }
}

TEST(HandoffLead, NearBoundsAndLearning) {
  const std::vector<std::pair<double, bool>> near = {
      {-1, false}, {-0.999, true}, {0, true}, {7.999, true}, {8, false}, {std::nan(""), false}};
  for (auto [distance, expected] : near) EXPECT_EQ(isNearSeek(distance), expected) << distance;

  EXPECT_DOUBLE_EQ(learnHandoffLead(0.05, 0.5), 0.23);
  for (double ignored : {0.0, -0.1, 2.5, 3.0, std::nan("")}) {
    EXPECT_EQ(learnHandoffLead(0.05, ignored), 0.05) << ignored;
  }
}
