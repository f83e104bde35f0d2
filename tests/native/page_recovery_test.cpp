/*
 * Checks when repeated page ends make CrashCounter give up: the third must come less than a minute
 * after the first, so ends at 0, 30 and 59 seconds trip it while 0, 30 and 60 do not.
 */
#include "platform/bridge/page_recovery.h"

#include <gtest/gtest.h>

#include <vector>

using qel::platform::CrashCounter;

namespace {
constexpr int64_t kSecond = 1'000'000;
}

TEST(PageCrashCounter, GivesUpOnlyOnThreeEndsWithinAMinute) {
  struct Case {
    const char* what;
    std::vector<int64_t> seconds;  // when each end happens
    bool gives_up;                 // after the last one
  } cases[] = {
      {"one end", {0}, false},
      {"two ends", {0, 1}, false},
      {"three in quick succession", {0, 1, 2}, true},
      {"three within the minute", {0, 30, 59}, true},
      {"three spread over more than a minute", {0, 30, 60}, false},
      {"an old end falls out, two new ones do not make three", {0, 70, 80}, false},
      {"old ends fall out, three new ones do", {0, 70, 80, 90}, true},
  };
  for (const auto& c : cases) {
    CrashCounter counter;
    bool last = false;
    // Times are microseconds counted from a base of 1000 s, so no end is noted at time zero.
    for (int64_t s : c.seconds) last = counter.note(1000 * kSecond + s * kSecond);
    EXPECT_EQ(last, c.gives_up) << c.what;
  }
}
