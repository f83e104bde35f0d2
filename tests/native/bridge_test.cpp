// The command bridge as the page meets it: names, argument errors, answers.
#include "call_helpers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace qel::testing;
using nlohmann::json;

namespace {

// Builds the full text the page sees for a bad argument, so the tests below spell out just the
// reason. With key `count`, command `set_unread_badge` and reason `invalid type: null, expected
// u32` it gives "invalid args `count` for command `set_unread_badge`: invalid type: null, expected
// u32". For a missing key the reason names the command too, so the name then appears twice.
std::string arg_error(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

}  // namespace

TEST(Dispatch, TakesOnlyItsOwnNamesByteForByte) {
  // Near misses of real names (other case, a trailing space or newline) must be refused, so the
  // lookup may neither trim nor fold case. The empty name is refused as well.
  for (const char* name : {"Open_External", "OPEN_EXTERNAL", "open_external ", "detect_install_target\n", "nope", "",
                           "plugin:window|show"}) {
    // Just the return value is checked here. The responder's callback holds its own shared
    // references to the answer slots, so a late rejection of the dropped call still has somewhere
    // to write after `pending` is gone.
    PendingCall pending;
    auto call = make_call(name, json::object(), pending);
    EXPECT_FALSE(qel::dispatch_command(call)) << name;
  }
}

TEST(Dispatch, ArgumentErrorsReachThePageVerbatim) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Shared by two cases: an empty object, and one with the key `Count`. Keys are case-sensitive,
  // so `Count` does not stand in for `count`.
  const std::string missing_count = "command set_unread_badge missing required key count";
  // The numbers sit at the edge of each type: 4294967296 is one more than a u32 holds, 256 one
  // more than a u8. Order matters too: with both `name` and `data` bad, the error is about `name`.
  // And `install_windows_update` without a version reports the missing key, not the platform
  // message, so arguments are read before the platform is considered. In the braces, a list of
  // pairs that start with a string becomes a JSON object, while `{1, 256}` becomes an array.
  const std::vector<Case> cases = {
      {"set_unread_badge", {{"count", -1}}, arg_error("count", "set_unread_badge", "invalid value: integer `-1`, expected u32")},
      {"set_unread_badge", {{"count", 4294967296LL}},
       arg_error("count", "set_unread_badge", "invalid value: integer `4294967296`, expected u32")},
      {"set_unread_badge", {{"count", 1.5}}, arg_error("count", "set_unread_badge", "invalid type: floating point `1.5`, expected u32")},
      {"set_unread_badge", {{"count", "3"}}, arg_error("count", "set_unread_badge", "invalid type: string \"3\", expected u32")},
      {"set_unread_badge", json::object(), arg_error("count", "set_unread_badge", missing_count)},
      {"set_unread_badge", {{"Count", 3}}, arg_error("count", "set_unread_badge", missing_count)},
      {"save_support_attachment", {{"name", "a.txt"}, {"data", {1, 256}}},
       arg_error("data", "save_support_attachment", "invalid value: integer `256`, expected u8")},
      {"save_support_attachment", {{"name", "a.txt"}, {"data", "AAAA"}},
       arg_error("data", "save_support_attachment", "invalid type: string \"AAAA\", expected a sequence of u8")},
      {"save_support_attachment", {{"name", 7}, {"data", {1, 256}}},
       arg_error("name", "save_support_attachment", "invalid type: integer `7`, expected a string")},
      {"open_external", json::object(),
       "invalid args `url` for command `open_external`: command open_external missing required key url"},
      {"open_external", {{"url", nullptr}}, arg_error("url", "open_external", "invalid type: null, expected a string")},
      {"install_windows_update", json::object(),
       arg_error("version", "install_windows_update", "command install_windows_update missing required key version")},
      {"install_windows_update", {{"version", "1.0"}}, "This installer is only available on Windows"},
      {"check_linux_appimage_update", {{"channel", "Stable"}}, "Unknown update channel"},
      {"check_linux_appimage_update", {{"channel", " stable"}}, "Unknown update channel"},
      {"check_linux_appimage_update", {{"channel", ""}}, "Unknown update channel"},
      {"check_linux_appimage_update", {{"channel", 1}},
       arg_error("channel", "check_linux_appimage_update", "invalid type: integer `1`, expected a string")},
      {"start_driver_repair", {{"force", true}, {"x", json::array()}}, "VPN driver repair is only available on Windows"},
      {"open_external", {{"url", "http://example.com"}}, "refusing to open a non-https URL"},
  };
  for (const auto& c : cases) {
    auto answer = run_command(c.command, c.args);
    // Stops the test here, because the next lines dereference the answer.
    ASSERT_TRUE(answer) << c.command << " " << c.args.dump();
    EXPECT_FALSE(answer->ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer->payload, c.error) << c.args.dump();
  }
}

TEST(Dispatch, ArgumentsThatAreNotAnObjectCountAsMissing) {
  // The version is present, but as an array element. The command must report the missing key, just
  // as it does for an empty object, rather than a type error about the array.
  auto answer = run_command("install_windows_update", json::array({"1.0"}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payload,
            arg_error("version", "install_windows_update", "command install_windows_update missing required key version"));
}

TEST(Dispatch, InstallTargetIsAnsweredInsideTheDispatchCall) {
  // Set before dispatch, since the expected format `appimage` depends on it; the old value returns
  // at the end of the test.
  ScopedEnv appimage("APPIMAGE", "/tmp/x.AppImage");
  MainContextOwner owner;
  ASSERT_TRUE(owner.acquired());
  PendingCall pending;
  {
    // The unknown key `ignored` must not turn the call into an argument error.
    auto call = make_call("detect_install_target", {{"ignored", 1}}, pending);
    ASSERT_TRUE(qel::dispatch_command(call));
  }
  // No pumping: the answer was given on this thread before dispatch returned.
  ASSERT_TRUE(pending.answer->has_value());
  EXPECT_TRUE((*pending.answer)->ok);
  // Compared as text, so key order and spacing count: `format` comes before `arch`.
  EXPECT_EQ((*pending.answer)->payload, R"({"format":"appimage","arch":"x86_64"})");
}

TEST(Dispatch, TaskCommandsReturnBeforeTheyAnswer) {
  // Without this ownership the answer could run on the task's own thread, and the check that
  // nothing has arrived yet would depend on timing.
  MainContextOwner owner;
  PendingCall pending;
  {
    auto call = make_call("install_windows_update", {{"version", "2.0"}}, pending);
    ASSERT_TRUE(qel::dispatch_command(call));
  }
  // The task may have finished already, but its answer is queued to this
  // thread's loop and cannot have been delivered before we pump.
  EXPECT_FALSE(pending.answer->has_value());
  ASSERT_TRUE(wait_for(pending));
  EXPECT_EQ((*pending.answer)->payload, "This installer is only available on Windows");
}

TEST(Dispatch, ConcurrentCallsEachGetTheirOwnAnswer) {
  MainContextOwner owner;
  constexpr int kCalls = 24;
  // Sized up front, one slot per call, so that answers can arrive in any order and still be
  // matched by index.
  std::vector<PendingCall> pending(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // Each call carries a different bad byte, so a mixed-up answer shows.
    auto call = make_call("save_support_attachment", {{"name", "a.txt"}, {"data", {1, 256 + i}}}, pending[i]);
    ASSERT_TRUE(qel::dispatch_command(call));
  }
  // Waits for the whole set, because the calls may finish in any order.
  ASSERT_TRUE(pump_until([&] {
    for (auto& p : pending)
      if (!p.answer->has_value()) return false;
    return true;
  }));
  for (int i = 0; i < kCalls; ++i) {
    // Call 0 must quote 256 and call 23 must quote 279. Counting deliveries as well catches an
    // answer that was overwritten by a second one.
    EXPECT_EQ(*pending[i].deliveries, 1);
    EXPECT_EQ((*pending[i].answer)->payload,
              arg_error("data", "save_support_attachment",
                        "invalid value: integer `" + std::to_string(256 + i) + "`, expected u8"));
  }
}

TEST(Dispatch, ExtraArgumentsAreIgnoredByDefaultGateway) {
  auto answer = run_command("default_gateway", {{"anything", {1, 2, 3}}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  json value = json::parse(answer->payload);
  // The result depends on the machine's network, so the test accepts a string or null and checks
  // no particular address.
  EXPECT_TRUE(value.is_null() || value.is_string()) << answer->payload;
}

TEST(Responder, AnswersOnceWhenResolveAndRejectRace) {
  MainContextOwner owner;
  // One round might never hit the race, so it is repeated with a fresh responder each time.
  for (int round = 0; round < 50; ++round) {
    PendingCall pending;
    {
      auto call = make_call("race", json::object(), pending);
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        // `call` is captured by value, yet the copies share one responder. Odd `t` resolves and
        // even `t` rejects, so four threads compete on each side.
        threads.emplace_back([call, t] {
          if (t % 2) call.resolve(t);
          else call.reject("no " + std::to_string(t));
        });
      }
      // All threads are joined before the last copy of `call` goes, so dropping the responder is
      // also covered: it must not add a rejection to a call already answered.
      for (auto& th : threads) th.join();
    }
    ASSERT_TRUE(pump_until([&] { return pending.answer->has_value(); }));
    // Let any stray second delivery arrive before counting.
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(*pending.deliveries, 1);
  }
}

TEST(Responder, DroppedUnansweredItRejects) {
  MainContextOwner owner;
  PendingCall pending;
  { auto call = make_call("forgotten", json::object(), pending); }
  // The block above destroyed the sole holder of the responder without answering. That must
  // produce a rejection, or the page would wait forever.
  ASSERT_TRUE(wait_for(pending));
  EXPECT_FALSE((*pending.answer)->ok);
  EXPECT_EQ((*pending.answer)->payload, "Command forgotten ended without an answer");
}

TEST(Responder, ValueIsDeliveredAsJsonText) {
  MainContextOwner owner;
  struct Case {
    json value;
    std::string text;
  };
  // A string is delivered with its JSON quotes, so `dark` arrives as six characters, and null
  // arrives as the word `null`.
  for (const auto& c : std::vector<Case>{{nullptr, "null"}, {"dark", "\"dark\""}, {json{{"a", 1}}, R"({"a":1})"}}) {
    PendingCall pending;
    {
      auto call = make_call("value", json::object(), pending);
      call.resolve(c.value);
      // The first answer wins: this later rejection must change neither the payload nor the
      // delivery count.
      call.reject("too late");
    }
    ASSERT_TRUE(wait_for(pending));
    EXPECT_TRUE((*pending.answer)->ok);
    EXPECT_EQ((*pending.answer)->payload, c.text);
    EXPECT_EQ(*pending.deliveries, 1);
  }
}

TEST(ArgReaders, ReadValuesOfTheirTypeAndRefuseTheRest) {
  PendingCall pending;
  // This call is never dispatched; `probe` just shows up in the error texts. The values test the
  // limits: 4294967295 is the largest u32, 0 and 255 are the ends of a byte, and the integer 2
  // must be readable as a double.
  auto call = make_call("probe", {{"s", "x"}, {"n", 4294967295LL}, {"b", true}, {"f", 2}, {"bytes", {0, 255}}, {"z", nullptr}},
                        pending);
  using namespace qel::platform;
  EXPECT_EQ(arg_string(call, "s"), "x");
  EXPECT_EQ(arg_u32(call, "n"), 4294967295u);
  EXPECT_TRUE(arg_bool(call, "b"));
  EXPECT_EQ(arg_f64(call, "f"), 2.0);
  EXPECT_EQ(arg_bytes(call, "bytes"), (std::vector<uint8_t>{0, 255}));
  EXPECT_TRUE(has_arg(call, "s"));
  // A null counts as not given here, although `arg_f64` on the same key complains about the type
  // null and not about a missing key.
  EXPECT_FALSE(has_arg(call, "z"));
  EXPECT_FALSE(has_arg(call, "nothing"));

  // Turns a throw into its text. A reader that accepts a wrong value yields "no error", which then
  // fails the comparison; exceptions of other types are not caught and fail the test themselves.
  auto error_of = [&](auto read) -> std::string {
    try {
      read();
    } catch (const ArgError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(error_of([&] { arg_bool(call, "s"); }), arg_error("s", "probe", "invalid type: string \"x\", expected a boolean"));
  EXPECT_EQ(error_of([&] { arg_string(call, "b"); }), arg_error("b", "probe", "invalid type: boolean `true`, expected a string"));
  EXPECT_EQ(error_of([&] { arg_u32(call, "bytes"); }), arg_error("bytes", "probe", "invalid type: sequence, expected u32"));
  EXPECT_EQ(error_of([&] { arg_f64(call, "z"); }), arg_error("z", "probe", "invalid type: null, expected f64"));
  EXPECT_EQ(error_of([&] { arg_string(call, "q"); }), arg_error("q", "probe", "command probe missing required key q"));
}
