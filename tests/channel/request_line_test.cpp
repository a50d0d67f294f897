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
      {R"({"a":"\ud800"})", true},   // read as U+FFFD
      {R"({"a":"\uZZZZ"})", false},  // other escape faults stay parse errors
      {R"({"a":"\x"})", false},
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

TEST(ParseRequestLine, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string pair = "\xF0\x9F\x8E\xB5";  // U+1F3B5 from the pair \ud83c\udfb5
  struct Case {
    std::string text;  // the escaped text of "t"
    std::string read;
  } const cases[] = {
      {R"(\ud800)", fffd},
      {R"(\uDBFF)", fffd},
      {R"(\udc00)", fffd},  // a low surrogate alone
      {R"(a\ud800b)", "a" + fffd + "b"},
      {R"(\ud800\ud800)", fffd + fffd},        // two high ones
      {R"(\udc00\ud800)", fffd + fffd},        // low before high: no pair
      {R"(\ud800\u0041)", fffd + "A"},         // high before another escape
      {R"(\ud83c\udfb5)", pair},               // a valid pair stays as it is
      {R"(\ud800\ud83c\udfb5)", fffd + pair},  // a lone one before a pair
      {R"(\\ud800)", "\\ud800"},               // an escaped backslash, then text
      {R"(\\\ud800)", "\\" + fffd},            // an escaped backslash, then an escape
      {R"(\ud800\)", ""},                      // no closing quote: still skipped
  };
  for (const auto& c : cases) {
    auto request = parseRequestLine(R"({"id":"\ud800","t":")" + c.text + R"("})");
    if (c.read.empty()) {
      EXPECT_FALSE(request) << c.text;
      continue;
    }
    ASSERT_TRUE(request) << c.text;
    EXPECT_EQ((*request)["t"], c.read) << c.text;
    EXPECT_EQ((*request)["id"], fffd) << c.text;
  }
}

TEST(ParseRequestLine, AMillionOpeningBracketsAreRefusedWithoutRecursion) {
  EXPECT_FALSE(parseRequestLine(std::string(1000000, '[')));
  EXPECT_FALSE(parseRequestLine("{\"id\":" + std::string(200000, '{')));
}
