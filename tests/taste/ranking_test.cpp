#include "taste/ranking.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sonovel;
namespace {

constexpr TasteSource heavy = TasteSource::heavy;
constexpr TasteSource recent = TasteSource::recent;
constexpr TasteSource library = TasteSource::library;

TasteEntry entry(const char* artist, TasteSource source) {
  return {"t", artist, source, TasteKind::song, std::nullopt, std::nullopt};
}

struct RankCase {
  const char* name;
  std::vector<TasteEntry> entries;
  std::vector<std::string> artists;
};

}  // namespace

TEST(RankArtists, MostFrequentFirstTiesByFirstAppearance) {
  const RankCase cases[] = {
      {"one album and two library songs beat two recently played songs",
       {entry("Solo", heavy), entry("Duo", recent), entry("Duo", recent), entry("Solo", library),
        entry("Solo", library)},
       {"Solo", "Duo"}},
      {"the higher count wins even when first seen later",
       {entry("Early", heavy), entry("Late", recent), entry("Late", library)},
       {"Late", "Early"}},
      {"equal counts keep the order of first appearance across the sources",
       {entry("C", heavy), entry("A", recent), entry("B", library), entry("B", library),
        entry("A", library), entry("C", library)},
       {"C", "A", "B"}},
      {"empty artists are not counted",
       {entry("", heavy), entry("A", recent), entry("", library)},
       {"A"}},
      {"names differing in case or spacing are different artists",
       {entry("Abba", recent), entry("ABBA", recent), entry("Abba ", recent),
        entry("ABBA", library)},
       {"ABBA", "Abba", "Abba "}},
      {"no entries", {}, {}},
  };
  for (const RankCase& c : cases) {
    EXPECT_EQ(rankArtists(c.entries), c.artists) << c.name;
  }
}

TEST(RankArtists, ManyTiesStayInFirstSeenOrder) {
  // Enough distinct names that an unstable sort would reorder equal counts.
  std::vector<TasteEntry> entries;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back("artist " + std::to_string(i));
    entries.push_back(entry(expected.back().c_str(), library));
  }
  entries.push_back(entry("artist 299", library));
  expected.pop_back();
  expected.insert(expected.begin(), "artist 299");
  EXPECT_EQ(rankArtists(entries), expected);
}
