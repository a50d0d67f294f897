#include "channel/request_line.hpp"

#include <gtest/gtest.h>

using sonovel::kMaxNestingDepth;
using sonovel::parseRequestLine;

namespace {

std::string nested(int depth) {
  return "{\"id\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

}  // namespace

TEST(ParseRequestLine, AcceptsOnlyOneStrictObject) {
  struct Case {
    std::string line;
    bool accepted;
  } const cases[] = {
      {R"({"id":1,"cmd":"state"})", true},
      {" \t{\"cmd\":\"state\"}\r", true},
      {"{}", true},
      {"[1,2]", false},
      {"\"status\"", false},
      {"5", false},
      {"null", false},
      {"", false},
      {"  ", false},
      {R"({"a":1}{"b":2})", false},
      {R"({"a":1} x)", false},
      {R"({"a":1,})", false},
      {R"({"a":01})", false},
      {R"({"a":NaN})", false},
      {R"({"a":1e400})", false},
      {R"({"a":-1e400})", false},
      {R"({"a":1e308})", true},
      {std::string("{\"a\":\"x\0y\"}", 11), false},
      {"\xEF\xBB\xBF{}", false},
      {R"({"a":"\ud800"})", false},
      {nested(kMaxNestingDepth - 1), true},
      {nested(kMaxNestingDepth), false},
      {"{\"s\":\"" + std::string(2000, '[') + "\"}", true},  // brackets inside a text do not nest
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseRequestLine(c.line).has_value(), c.accepted) << c.line.substr(0, 60);
  }
}

TEST(ParseRequestLine, InvalidUtf8InATextIsReplacedAndTheRequestKept) {
  auto request = parseRequestLine("{\"cmd\":\"a\xFF\"}");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["cmd"], "a\xEF\xBF\xBD");
}

TEST(ParseRequestLine, AMillionOpeningBracketsAreRefusedWithoutRecursion) {
  EXPECT_FALSE(parseRequestLine(std::string(1000000, '[')));
  EXPECT_FALSE(parseRequestLine("{\"id\":" + std::string(200000, '{')));
}
