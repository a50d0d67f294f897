#include "support/utf8.hpp"

#include <gtest/gtest.h>

using sonovel::sanitizeUtf8;

namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

}  // namespace

TEST(SanitizeUtf8, OneReplacementPerMaximalInvalidSubsequence) {
  using std::string;
  const Case cases[] = {
      {"ascii", "plain {\"a\":1}", "plain {\"a\":1}"},
      {"valid multibyte", "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80",
       "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", string("a") + R + "z"},
      {"two continuations", "\x80\xBF", string(R) + R},
      {"overlong C0 AF", "\xC0\xAF", string(R) + R},
      {"truncated two-byte at end", "x\xC2", string("x") + R},
      {"truncated three-byte", "\xE3\x81x", string(R) + "x"},
      {"E0 overlong second byte", "\xE0\x80\xAF", string(R) + R + R},
      {"surrogate ED A0 80", "\xED\xA0\x80", string(R) + R + R},
      {"last before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"truncated four-byte", "\xF0\x9F\x98", R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", string(R) + R + R + R},
      {"F5 and FF", "\xF5\xFF", string(R) + R},
      {"five-byte form", "\xF8\x88\x80\x80\x80", string(R) + R + R + R + R},
      {"valid after invalid lead", "\xE3\xC3\xA9", string(R) + "\xC3\xA9"},
      {"replacement char itself", "\xEF\xBF\xBD", R},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeUtf8(c.in), c.out) << c.name;
}

TEST(SanitizeUtf8, ValidityAgreesWithRepair) {
  for (const char* text : {"", "plain", "\xC3\xA9\xF0\x9F\x98\x80", "a\x80", "\xED\xA0\x80",
                           "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xE3\x81"}) {
    EXPECT_EQ(sonovel::isValidUtf8(text), sanitizeUtf8(text) == text) << text;
  }
}
