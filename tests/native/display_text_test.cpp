/*
 * Checks how display_text() shortens text to a limit counted in characters, kDisplayTextLimit
 * unless the caller gives another. The ellipsis counts towards the limit, so a cut text keeps one
 * character less than the limit. The table also covers input with a NUL or broken UTF-8, and every
 * result in it must be valid UTF-8.
 */
#include "platform/modules/display_text.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

using qel::platform::display_text;
using qel::platform::kDisplayTextLimit;

namespace {
size_t chars(const std::string& s) { return static_cast<size_t>(g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size()))); }
std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}
}  // namespace

TEST(DisplayText, LongTextsAreCutOnACharacterWithAnEllipsis) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"short", "Connected: de_fra_01", "Connected: de_fra_01"},
      {"exactly the limit", std::string(kDisplayTextLimit, 'a'), std::string(kDisplayTextLimit, 'a')},
      {"one over", std::string(kDisplayTextLimit + 1, 'a'), std::string(kDisplayTextLimit - 1, 'a') + "\u2026"},
      {"two-byte characters at the limit", repeat("\u00fc", kDisplayTextLimit), repeat("\u00fc", kDisplayTextLimit)},
      {"two-byte characters over it", repeat("\u00fc", kDisplayTextLimit * 4),
       repeat("\u00fc", kDisplayTextLimit - 1) + "\u2026"},
      {"four-byte characters over it", "x" + repeat("\U0001F600", kDisplayTextLimit),
       "x" + repeat("\U0001F600", kDisplayTextLimit - 2) + "\u2026"},
      {"cut at a NUL", std::string("ab\0cd", 5), "ab"},
      {"broken UTF-8 is mended", "a\xff" "b", "a\uFFFD" "b"},
  };
  for (const auto& c : cases) {
    std::string got = display_text(c.in);
    EXPECT_EQ(got, c.out) << c.what;
    // Checked apart from the exact text, so a wrong expectation in the table cannot hide an
    // overlong result.
    EXPECT_LE(chars(got), kDisplayTextLimit) << c.what;
    EXPECT_TRUE(g_utf8_validate(got.data(), static_cast<gssize>(got.size()), nullptr)) << c.what;
  }
  // A few megabytes cost no more than the limit.
  std::string huge = repeat("\u540d", 2'000'000);
  EXPECT_EQ(display_text(huge), repeat("\u540d", kDisplayTextLimit - 1) + "\u2026");
  // Three letters and the ellipsis make four characters. With a limit of one, only the ellipsis
  // fits.
  EXPECT_EQ(display_text("abcdef", 4), "abc\u2026");
  EXPECT_EQ(display_text("abcdef", 1), "\u2026");
}
