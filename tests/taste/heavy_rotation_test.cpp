#include "taste/heavy_rotation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json_reading.hpp"
#include "taste/taste_print.hpp"

using namespace sonovel;

namespace {

struct BodyCase {
  const char* name;
  std::string body;
  std::vector<TasteEntry> entries;
};

// An album entry of the heavy rotation.
TasteEntry album(std::string title, std::string artist, std::optional<std::string> id = {}) {
  return {std::move(title), std::move(artist), TasteSource::heavy,
          TasteKind::album, std::move(id),     std::nullopt};
}

// A body whose "data" holds one album, nested inside `levels` arrays under "deep".
std::string bodyNestedTo(int levels) {
  return R"({"deep":)" + std::string(levels, '[') + std::string(levels, ']') +
         R"(,"data":[{"type":"albums","id":"1","attributes":{"name":"A"}}]})";
}

}  // namespace

TEST(HeavyRotation, BodiesGiveTheirAlbumEntries) {
  const BodyCase cases[] = {
      {"albums carry their id, library albums not, other types are skipped",
       R"({"data":[
            {"id":"1440857781","type":"albums","attributes":{"name":"Blue","artistName":"Joni"}},
            {"id":"l.abc","type":"library-albums","attributes":{"name":"Kid A","artistName":"Rh"}},
            {"id":"pl.1","type":"playlists","attributes":{"name":"Mix","artistName":"Me"}},
            {"id":"3","type":"stations","attributes":{"name":"Radio"}}]})",
       {album("Blue", "Joni", "1440857781"), album("Kid A", "Rh")}},
      {"a missing or non-text artist is empty text",
       R"({"data":[{"type":"albums","id":"7","attributes":{"name":"No One"}},
                   {"type":"library-albums","attributes":{"name":"Two","artistName":5}}]})",
       {album("No One", "", "7"), album("Two", "")}},
      {"an item without a text name is skipped",
       R"({"data":[{"type":"albums","id":"1","attributes":{"name":1989,"artistName":"T"}},
                   {"type":"albums","id":"2","attributes":{"artistName":"T"}},
                   {"type":"albums","id":"3","attributes":"name"},
                   {"type":"albums","id":"4"},
                   {"type":"albums","id":"5","attributes":{"name":"Kept"}}]})",
       {album("Kept", "", "5")}},
      {"a missing or non-text type skips the item; types match exactly",
       R"({"data":[{"attributes":{"name":"A"}},{"type":1,"attributes":{"name":"B"}},
                   {"type":"Albums","attributes":{"name":"C"}}]})",
       {}},
      {"an album id that is not text is left out; an empty one is kept",
       R"({"data":[{"type":"albums","id":123,"attributes":{"name":"A"}},
                   {"type":"albums","id":"","attributes":{"name":"B"}}]})",
       {album("A", ""), album("B", "", "")}},
      {"other keys are ignored", R"({"next":"/v1/x","meta":{},"data":[]})", {}},
      {"one element that is not an object spoils the whole list",
       R"({"data":[{"type":"albums","id":"1","attributes":{"name":"A"}},"oops"]})",
       {}},
      {"an array at the top level", R"([{"data":[]}])", {}},
      {"an object without data", R"({"results":{"data":[]}})", {}},
      {"data that is an object", R"({"data":{"type":"albums","attributes":{"name":"A"}}})", {}},
      {"invalid JSON", R"({"data":[{"type":"albums","attributes":{"name":"A"}})", {}},
      {"trailing text after the object",
       R"({"data":[{"type":"albums","attributes":{"name":"A"}}]} x)",
       {}},
      {"comments are not JSON",
       R"({"data":[/* one */{"type":"albums","attributes":{"name":"A"}}]})",
       {}},
      {"invalid UTF-8 in a text",
       "{\"data\":[{\"type\":\"albums\",\"attributes\":{\"name\":\"\xff\"}}]}",
       {}},
      {"an empty body", "", {}},
      {"nesting at the limit is read", bodyNestedTo(kMaxNestingDepth - 1), {album("A", "", "1")}},
      {"nesting beyond the limit makes the body unreadable", bodyNestedTo(kMaxNestingDepth), {}},
      {"very deep nesting", bodyNestedTo(200000), {}},
  };
  for (const BodyCase& c : cases) {
    EXPECT_EQ(heavyRotationEntries(c.body), c.entries) << c.name;
  }
}
