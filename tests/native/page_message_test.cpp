#include "platform/bridge/page_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qel::platform;

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

GBytes* bytes_of(const std::string& text) { return g_bytes_new(text.data(), text.size()); }

}  // namespace

TEST(PageMessage, ReadsNameAndArgumentsWithinTheLimits) {
  struct Case {
    std::string message;
    std::string name;
    std::string args;  // JSON text of the arguments read, or the refusal
    bool refused = false;
  } cases[] = {
      {"set_unread_badge\n{\"count\":3}", "set_unread_badge", R"({"count":3})"},
      {"a\nb\n{}", "a\nb", "{}"},
      {"plugin:window|is_visible\n[1]", "plugin:window|is_visible", "{}"},  // not an object: no arguments
      {"x\n{\"a\":" + nested(kMaxNesting - 1) + "}", "x", "{\"a\":" + nested(kMaxNesting - 1) + "}"},
      // brackets inside strings are text
      {"x\n{\"a\":\"" + std::string(1000, '[') + "\\\"[\"}", "x", "{\"a\":\"" + std::string(1000, '[') + "\\\"[\"}"},
      {"x\n{\"a\":" + nested(kMaxNesting) + "}", "", "malformed command message", true},
      {"x\n{\"a\":" + nested(1000000) + "}", "", "malformed command message", true},
      {"x\n" + nested(1000000), "", "malformed command message", true},
      {"no line break", "", "malformed command message", true},
      {"x\n{\"count\":", "", "malformed command message", true},
  };
  for (const auto& c : cases) {
    PageMessage m = read_page_message(c.message);
    std::string shown = c.message.substr(0, 60);
    if (c.refused) {
      EXPECT_EQ(m.error, c.args) << shown;
      continue;
    }
    EXPECT_EQ(m.error, "") << shown;
    EXPECT_EQ(m.name, c.name) << shown;
    EXPECT_EQ(m.args.dump(), c.args) << shown;
  }
}

TEST(PageMessage, RefusesMessagesOverTheSizeLimit) {
  std::string fits = std::string(kMaxMessageBytes - 3, 'x') + "\n{}";
  EXPECT_EQ(read_page_message(fits).error, "");
  EXPECT_EQ(read_page_message(fits + " ").error, "command message larger than 24 MiB");
  EXPECT_EQ(read_page_message("x" + fits).error, "command message larger than 24 MiB");
}

// A large message is read on a worker: the main thread is free meanwhile, and
// the messages after it wait their turn.
TEST(PageMessage, LargeMessagesAreReadOffTheMainThreadInOrder) {
  PageMessageReader reader;
  std::vector<std::string> accepted;
  auto accept = [&](PageMessage m) { accepted.push_back(m.error.empty() ? m.name + " " + m.args.dump() : m.error); };

  reader.read(bytes_of("first\n{}"), accept);
  EXPECT_EQ(accepted, std::vector<std::string>{"first {}"});  // small ones at once

  std::string big_value(kParseOnMainBytes, 'x');
  reader.read(bytes_of("big\n{\"v\":\"" + big_value + "\"}"), accept);
  reader.read(bytes_of("after\n{\"n\":1}"), accept);
  reader.read(bytes_of("broken"), accept);
  EXPECT_EQ(accepted.size(), 1u);  // the large one is still being read

  while (accepted.size() < 4) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(accepted[1], "big {\"v\":\"" + big_value + "\"}");
  EXPECT_EQ(accepted[2], "after {\"n\":1}");
  EXPECT_EQ(accepted[3], "malformed command message");

  reader.read(bytes_of("last\n{}"), accept);  // the queue is empty again
  EXPECT_EQ(accepted.size(), 5u);
}
