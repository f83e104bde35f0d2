// Which addresses the opener accepts, and in what form it passes them on.
#include "main/commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

TEST(AcceptedHttpsUrl, FollowsTheSchemeRuleOnly) {
  struct Case {
    std::string in;
    // The accepted text is the input without its outer white space; letter case and inner spaces
    // stay as they were.
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a", "https://example.com/a"},
      {"  https://example.com \n", "https://example.com"},
      {"\t\r\nhttps://a\n\n", "https://a"},
      {"\u3000https://a\u3000", "https://a"},                // ideographic space
      {"\u00a0\u2003https://a\u2028\u0085", "https://a"},   // other White_Space
      {"HTTPS://Example.COM/X", "HTTPS://Example.COM/X"},
      {"HtTpS://a", "HtTpS://a"},
      {"https://", "https://"},
      {"https://a?u=http://b", "https://a?u=http://b"},
      {"https://a b c", "https://a b c"},
      {"http://example.com", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https:/x", std::nullopt},
      {"https ://x", std::nullopt},
      {"xhttps://a", std::nullopt},
      {"data:https://a", std::nullopt},
      {"\uff48\uff54\uff54\uff50\uff53://a", std::nullopt},  // fullwidth letters
      {"http\u0455://a", std::nullopt},                       // Cyrillic dze
      {"\u200bhttps://a", std::nullopt},                      // zero width space is not White_Space
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https", std::nullopt},
  };
  // The input is quoted in the message because several cases differ only in white space.
  for (const auto& c : cases) EXPECT_EQ(qel::accepted_https_url(c.in), c.out) << '"' << c.in << '"';
}
