#include "channel/arguments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "platform/helper_error.hpp"
#include "runtime/virtual_runtime.hpp"

using namespace sonovel;
using nlohmann::json;

TEST(Arguments, Strings) {
  struct Case {
    const char* value;  // nullptr: absent
    std::vector<std::string> expected;
  } const cases[] = {
      {nullptr, {}},
      {"null", {}},
      {R"("1")", {}},
      {"5", {}},
      {R"({"a":"1"})", {}},
      {"[]", {}},
      {R"(["1",2,"3",null,"1",["4"],""])", {"1", "3", "1", ""}},
  };
  for (const auto& c : cases) {
    json value = c.value ? json::parse(c.value) : json();
    EXPECT_EQ(strings(c.value ? &value : nullptr), c.expected) << (c.value ? c.value : "absent");
  }
}

TEST(Arguments, NumAndIntegerTruncation) {
  struct Case {
    const char* value;  // nullptr: absent
    std::optional<double> real;
    std::int64_t integer;  // with the default 7
  } const cases[] = {
      {nullptr, std::nullopt, 7},
      {"null", std::nullopt, 7},
      {R"("2")", std::nullopt, 7},
      {"[1]", std::nullopt, 7},
      {"true", 1.0, 1},
      {"false", 0.0, 0},
      {"2.9", 2.9, 2},
      {"-2.9", -2.9, -2},
      {"1.9", 1.9, 1},
      {"-0.5", -0.5, 0},
      {"0", 0.0, 0},
      {"9223372036854775807", 9223372036854775807.0, INT64_MAX},
      {"-9223372036854775808", -9223372036854775808.0, INT64_MIN},
      {"1e18", 1e18, 1000000000000000000},
  };
  for (const auto& c : cases) {
    json value = c.value ? json::parse(c.value) : json();
    const json* arg = c.value ? &value : nullptr;
    const char* label = c.value ? c.value : "absent";
    EXPECT_EQ(num(arg), c.real) << label;
    EXPECT_EQ(integer(arg, 7, "startIndex"), c.integer) << label;
  }
}

TEST(Arguments, IntegersOutsideTheSigned64BitRangeAreAnError) {
  for (const char* text : {"9223372036854775808", "18446744073709551615", "1e19", "-1e19", "9.3e18",
                           "-9.3e18", "1e300"}) {
    json value = json::parse(text);
    try {
      integer(&value, 0, "limit");
      ADD_FAILURE() << text;
    } catch (const HelperError& error) {
      EXPECT_NE(error.message().find("\"limit\""), std::string::npos) << text;
    }
  }
}

TEST(Arguments, NowPlayingInfo) {
  // Written as the host sends it; none clears the entry.
  struct Case {
    const char* name;
    const char* info;  // nullptr: absent
    std::optional<NowPlayingEntry> entry;
  };
  NowPlayingEntry titleOnly;
  titleOnly.title = "Song";
  const NowPlayingEntry emptyTitle;
  const Case cases[] = {
      {"absent", nullptr, std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"not an object", "[1,2]", std::nullopt},
      {"a title that is not a text", R"({"title":7,"artist":"X"})", std::nullopt},
      {"an empty title is a title", R"({"title":""})", emptyTitle},
      {"title only gives the defaults", R"({"title":"Song"})", titleOnly},
      {"every key given",
       R"({"title":"Song","artist":"Band","duration":215,"position":12.5,"playing":true,
           "artwork":"https://art.example/a.png"})",
       NowPlayingEntry{"Song", "Band", 215, 12.5, true, "https://art.example/a.png"}},
      {"texts and booleans are not numbers, only true is playing",
       R"({"title":"Song","artist":5,"duration":"215","position":true,"playing":1,"artwork":3})",
       titleOnly},
      {"keys of no meaning are ignored", R"({"title":"Song","album":"A"})", titleOnly},
  };
  for (const Case& c : cases) {
    json info = c.info ? json::parse(c.info) : json();
    const std::optional<NowPlayingEntry> entry = nowPlayingEntry(c.info ? &info : nullptr);
    ASSERT_EQ(entry.has_value(), c.entry.has_value()) << c.name;
    if (!entry) continue;
    EXPECT_EQ(entry->title, c.entry->title) << c.name;
    EXPECT_EQ(entry->artist, c.entry->artist) << c.name;
    EXPECT_EQ(entry->duration, c.entry->duration) << c.name;
    EXPECT_EQ(entry->position, c.entry->position) << c.name;
    EXPECT_EQ(entry->playing, c.entry->playing) << c.name;
    EXPECT_EQ(entry->artwork, c.entry->artwork) << c.name;
  }
}

TEST(RequestArguments, EachReadTakesTheDefaultOfItsRow) {
  VirtualRuntime clock;
  clock.runFor(std::chrono::milliseconds(1234));
  const double now = clock.nowMs();
  constexpr ArgumentSpec row[] = {idsArgument("ids"),         integerArgument("limit", 200),
                                  realArgument("position", 0), instantArgument("sampledAtMs"),
                                  optionalRealArgument("startAt"), infoArgument("info")};
  struct Case {
    const char* request;
    std::vector<std::string> ids;
    std::int64_t limit;
    double position;
    double sampledAtMs;
    std::optional<double> startAt;
    bool info;
  } const cases[] = {
      {"{}", {}, 200, 0, now, std::nullopt, false},
      {R"({"ids":"1","limit":"5","position":null,"sampledAtMs":[1],"startAt":"2","info":[]})",
       {}, 200, 0, now, std::nullopt, false},
      {R"({"ids":["7"],"limit":5.9,"position":-2.5,"sampledAtMs":1e12,"startAt":true,
           "info":{"title":"Song"}})",
       {"7"}, 5, -2.5, 1e12, 1.0, true},
      {R"({"limit":false,"position":true,"sampledAtMs":0,"startAt":0})", {}, 0, 1, 0, 0.0, false},
  };
  for (const Case& c : cases) {
    const json request = json::parse(c.request);
    const RequestArguments args(row, request, clock);
    EXPECT_EQ(args.ids("ids"), c.ids) << c.request;
    EXPECT_EQ(args.integer("limit"), c.limit) << c.request;
    EXPECT_EQ(args.real("position"), c.position) << c.request;
    EXPECT_EQ(args.real("sampledAtMs"), c.sampledAtMs) << c.request;
    EXPECT_EQ(args.optionalReal("startAt"), c.startAt) << c.request;
    EXPECT_EQ(args.info("info").has_value(), c.info) << c.request;
  }
}

TEST(RequestArguments, ANameOrKindTheRowDoesNotDeclareIsAFaultOfTheTable) {
  VirtualRuntime clock;
  constexpr ArgumentSpec row[] = {integerArgument("startIndex", 0), instantArgument("sampledAtMs"),
                                  optionalRealArgument("startAt")};
  const json request = json::parse(R"({"limit":5,"startIndex":1})");
  const RequestArguments args(row, request, clock);
  EXPECT_THROW(args.integer("limit"), std::logic_error);
  EXPECT_THROW(args.real("startIndex"), std::logic_error);
  EXPECT_THROW(args.optionalReal("sampledAtMs"), std::logic_error);
  EXPECT_THROW(args.real("startAt"), std::logic_error);
  EXPECT_EQ(args.integer("startIndex"), 1);
}

TEST(RequestArguments, TheTableCellOfARow) {
  constexpr ArgumentSpec play[] = {idsArgument("ids"), integerArgument("startIndex", 0),
                                   optionalRealArgument("startAt"), instantArgument("sampledAtMs")};
  EXPECT_EQ(describe(play), "ids; startIndex (0); startAt (absent); sampledAtMs (now)");
  constexpr ArgumentSpec others[] = {integerArgument("limit", 200), realArgument("position", 2.5),
                                     infoArgument("info")};
  EXPECT_EQ(describe(others), "limit (200); position (2.5); info (`{}` unless an object)");
  EXPECT_EQ(describe(std::span<const ArgumentSpec>()), "—");
}
