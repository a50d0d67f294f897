#include "channel/arguments.hpp"

#include <gtest/gtest.h>

#include "platform/service_error.hpp"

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
    } catch (const ServiceError& error) {
      EXPECT_NE(error.text().find("\"limit\""), std::string::npos) << text;
    }
  }
}
