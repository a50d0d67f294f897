// The protocol document against the engine's numbers: where it gives host developers one of them,
// it gives the number the engine uses.
#include "music/tuning.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

using namespace sonovel;

namespace {

// The document with every run of white space as one space, so that a phrase may break a line.
std::string protocolDocument() {
  std::ifstream file(std::string(SONOVEL_SOURCE_DIR) + "/docs/protocol.md");
  std::stringstream text;
  text << file.rdbuf();
  std::string flat;
  for (const char c : text.str()) {
    const bool space = c == ' ' || c == '\n';
    if (!(space && !flat.empty() && flat.back() == ' ')) flat += space ? ' ' : c;
  }
  return flat;
}

// A number as the document writes it: its shortest digits, a minus sign for a negative one.
std::string number(double value) {
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value);
  return (value < 0 ? "\u2212" : "") + std::string(digits, written.ptr);
}

std::string seconds(std::chrono::milliseconds duration) {
  return number(std::chrono::duration<double>(duration).count());
}

std::string word(int count) {
  const char* const words[] = {"zero", "one", "two",   "three", "four", "five",
                               "six",  "seven", "eight", "nine", "ten"};
  return count >= 0 && count <= 10 ? words[count] : std::to_string(count);
}

}  // namespace

TEST(TuningDocument, GivesTheEngineNumbers) {
  using namespace sonovel::tuning;
  const std::string document = protocolDocument();
  ASSERT_FALSE(document.empty()) << "docs/protocol.md not found";
  const std::string phrases[] = {
      "every second while playing",  // the tick
      "median of " + word(kClockSamples) + " samples " +
          number(std::chrono::duration<double, std::milli>(kClockSampleGap).count()) +
          " ms apart",
      "corrects once if it lands more than " + number(kPlayCorrection) + " s off",
      kSongEndMargin == 1 ? std::string("would fall into its last second")
                          : "would fall into its last " + number(kSongEndMargin) + " s",
      "up to " + seconds(kHandoffWatch) + " s",  // the hand-off's watch
      "(" + number(kNearSeekAbove) + " < dist < " + number(kNearSeekBelow) + ")",
      "it learns only leads between 0 and " + number(kHandoffLeadCap) + " s",
      "by " + number(kHandoffLeadStep) + " of the difference at each hand-off, for leads below " +
          number(kHandoffLeadCap) + " s",
  };
  EXPECT_EQ(kTickPeriod, std::chrono::seconds(1)) << "the document says every second";
  for (const std::string& phrase : phrases) {
    EXPECT_NE(document.find(phrase), std::string::npos) << "docs/protocol.md lacks: " << phrase;
  }
}
