#include "taste/catalog_id.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using namespace sonovel;
using nlohmann::json;

namespace {

struct IdCase {
  const char* name;
  std::string id;
  std::optional<json> playParameters;
  std::optional<std::string> expected;
};

}  // namespace

TEST(CatalogId, ComesFromTheIdOrThePlayParameters) {
  const IdCase cases[] = {
      {"an id of digits only is the catalog id", "1440857781", json{{"catalogId", "999"}},
       "1440857781"},
      {"a library id gives the play parameters' catalogId", "i.ABC123",
       json{{"id", "i.ABC123"},
            {"kind", "song"},
            {"catalogId", "1544494115"},
            {"purchasedId", "42"}},
       "1544494115"},
      {"an empty catalogId falls to a numeric purchasedId", "i.x",
       json{{"catalogId", ""}, {"purchasedId", 1234567890123}}, "1234567890123"},
      {"a numeric catalogId is written in decimal", "i.x", json{{"catalogId", 203709340}},
       "203709340"},
      {"a negative number stays negative", "i.x", json{{"catalogId", -5}}, "-5"},
      {"a whole real has no fraction", "i.x", json{{"catalogId", 1400000000.0}}, "1400000000"},
      {"a real keeps its fraction, without an exponent", "i.x", json{{"purchasedId", 1e-3}},
       "0.001"},
      {"a big real is written out in full", "i.x", json{{"purchasedId", 1e20}},
       "100000000000000000000"},
      {"neither key gives a value", "i.x",
       json{{"catalogId", ""}, {"purchasedId", nullptr}, {"id", "5"}}, std::nullopt},
      {"booleans, lists and objects are not identifiers", "i.x",
       json{{"catalogId", true}, {"purchasedId", json::array({"1"})}}, std::nullopt},
      {"an object under catalogId falls to purchasedId", "i.x",
       json{{"catalogId", {{"id", "1"}}}, {"purchasedId", "77"}}, "77"},
      {"no play parameters", "i.x", std::nullopt, std::nullopt},
      {"play parameters that are not an object", "i.x", json::array({"catalogId", "1"}),
       std::nullopt},
      {"an empty id is not all digits", "", json{{"catalogId", "12"}}, "12"},
      {"digits with a sign or space are not all digits", "-12", json::object(), std::nullopt},
      {"digits then a letter", "123a", json{{"purchasedId", "9"}}, "9"},
      // Catalog identifiers are ASCII; a numeral from another script is not played as one.
      {"fullwidth digits", "\uFF11\uFF12", json{{"catalogId", "12"}}, "12"},
      {"Arabic-Indic digits", "\u0661\u0662", std::nullopt, std::nullopt},
  };
  for (const IdCase& c : cases) {
    Song song;
    song.id = c.id;
    if (c.playParameters) song.playParameters = c.playParameters->dump();
    EXPECT_EQ(catalogId(song), c.expected) << c.name;
  }
  Song garbled;
  garbled.id = "i.x";
  garbled.playParameters = R"({"catalogId":"12")";
  EXPECT_EQ(catalogId(garbled), std::nullopt) << "play parameters that are not JSON";
}
