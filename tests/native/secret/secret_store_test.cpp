// The daemon password commands against a real Secret Service
// (QEL_SECRET_STORE=keyring: a gnome-keyring-daemon on a private session bus),
// against a bus where there is none (QEL_SECRET_STORE=none) or one that never
// answers (QEL_SECRET_STORE=hung). Run by
// secret_store_test.sh, which sets up the bus.
#include "../call_helpers.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace qel::testing;
using nlohmann::json;

namespace {

// An unset variable reads as an empty string, which matches none of the three modes, so a test
// started by hand skips instead of reaching whatever service the user's own bus offers.
std::string mode() {
  const char* m = std::getenv("QEL_SECRET_STORE");
  return m ? m : "";
}

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, so inside a
// helper it would leave only the helper and the test would run on.
#define REQUIRE_BUS_SETUP()                                                        \
  do {                                                                             \
    if (mode() != "keyring" && mode() != "none" && mode() != "hung")               \
      GTEST_SKIP() << "run through secret_store_test.sh (needs its session bus)"; \
  } while (0)

// Distinct per test run, so that nothing left by an earlier run can pass a test.
std::string unique(const std::string& base) {
  // Set once per process, so the same base gives the same name on every call.
  // ConcurrentCallsKeepHostsApart relies on that when it builds its host names again to read and
  // delete them.
  static const std::string run = std::to_string(g_get_monotonic_time());
  return base + "-" + run;
}

// Turns a missing answer into an exception, which ends the running test with a failure before the
// empty result is dereferenced.
Answer call(const std::string& name, json args) {
  auto answer = run_command(name, std::move(args));
  if (!answer) throw std::runtime_error(name + " did not answer");
  return *answer;
}

// The payload is JSON text, and a host without a password reads as JSON null, which is why the
// tests compare the result with nullptr. After a failed call the payload may not be JSON; the
// parse then throws and ends the test.
json get(const std::string& host) {
  Answer a = call("secret_get_password", {{"host", host}});
  EXPECT_TRUE(a.ok) << a.payload;
  return json::parse(a.payload);
}

// The answer says whether the keyring holds it (true) or only this run (false).
void set(const std::string& host, const std::string& password) {
  Answer a = call("secret_set_password", {{"host", host}, {"password", password}});
  EXPECT_TRUE(a.ok) << a.payload;
  // "none" and "hung" expect the same answer, so tests that are not tied to one mode can use this
  // helper unchanged.
  EXPECT_EQ(a.payload, mode() == "keyring" ? "true" : "false");
}

// Deleting answers null whether or not there was an entry. The tests also end with it, so their
// entries do not pile up in the keyring.
void forget(const std::string& host) {
  Answer a = call("secret_delete_password", {{"host", host}});
  EXPECT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
}

// With SECRET_SCHEMA_NONE libsecret matches the schema name as well as the host attribute. The
// name here therefore has to stay equal to the one the commands store under, or in_service finds
// nothing. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.qel.desktop.DaemonPassword",
                                 SECRET_SCHEMA_NONE,
                                 {{"host", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// What the Secret Service itself holds for `host`: the password and label, or
// an error text.
struct Stored {
  // No entry leaves all three fields empty, while a failed search sets only the error. Tests check
  // the error first, so that an unreachable service is not taken for an empty one.
  std::optional<std::string> password;
  std::optional<std::string> label;
  std::optional<std::string> error;
};

// Asks libsecret directly and not through the commands, so a password that the process merely
// remembers does not show up here.
Stored in_service(const std::string& host) {
  Stored out;
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every match and not just the first, which the duplicate check below
  // needs. SECRET_SEARCH_LOAD_SECRETS fetches the passwords along with the items. The last nullptr
  // ends the attribute pairs.
  GList* items = secret_password_search_sync(
      schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error, "host", host.c_str(), nullptr);
  if (error) {
    out.error = error->message;
    g_error_free(error);
    return out;
  }
  // None is fine, as after a deletion. Two would mean that setting a password again had added an
  // item beside the old one.
  EXPECT_LE(g_list_length(items), 1u) << host;
  if (items) {
    auto* item = SECRET_RETRIEVABLE(items->data);
    g_autofree gchar* label = secret_retrievable_get_label(item);
    out.label = label;
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
    if (value) {
      gsize length = 0;
      const gchar* data = secret_value_get(value, &length);
      // Built with the length, so a password containing a NUL byte is not cut short.
      out.password = std::string(data, length);
      secret_value_unref(value);
    }
  }
  // Drops the list's reference to each item, so it has to come after the last use of `item`.
  g_list_free_full(items, g_object_unref);
  return out;
}

}  // namespace

// Looks only at what the commands answer and is tied to no mode, so a keyring and the memory of
// this run have to behave alike.
TEST(SecretStore, KeepsOnePasswordPerHost) {
  REQUIRE_BUS_SETUP();
  const std::string a = unique("192.168.1.1:9847"), b = unique("192.168.1.2:9847"), c = unique("router.lan:9847");
  EXPECT_EQ(get(a), nullptr);

  set(a, "alpha-secret");
  set(b, "bravo-secret");
  EXPECT_EQ(get(a), "alpha-secret");
  EXPECT_EQ(get(b), "bravo-secret");
  EXPECT_EQ(get(c), nullptr);  // never another host's password

  set(a, "alpha-2");
  EXPECT_EQ(get(a), "alpha-2");
  EXPECT_EQ(get(b), "bravo-secret");

  // The second host is read again after the first is overwritten and again after it is deleted,
  // since either step could hit the wrong entry.
  forget(a);
  EXPECT_EQ(get(a), nullptr);
  EXPECT_EQ(get(b), "bravo-secret");
  forget(a);  // nothing there: still fine
  forget(c);
  forget(b);
  EXPECT_EQ(get(b), nullptr);
}

TEST(SecretStore, HostsAreMatchedExactly) {
  REQUIRE_BUS_SETUP();
  const std::string host = unique("10.0.0.1:9847");
  set(host, "exact");
  for (const std::string& other : {host + " ", " " + host, host.substr(0, host.size() - 1), unique("10.0.0.1"),
                                   unique("10.0.0.1:98470")})
    EXPECT_EQ(get(other), nullptr) << other;
  EXPECT_EQ(get(host), "exact");
  forget(host);
}

TEST(SecretStore, PasswordsAreKeptByteForByte) {
  REQUIRE_BUS_SETUP();
  const std::string host = unique("[fe80::1]:9847");
  // The explicit length 3 keeps the NUL and the "b" after it; built from the bare literal the
  // string would end at "a". Each round overwrites the previous password of the same host.
  for (const std::string& password : {std::string("p\u00e4ss w\u00f6rd \u2603"), std::string("a\0b", 3),
                                      std::string(" spaced "), std::string(2000, 'z'), std::string("")}) {
    set(host, password);
    EXPECT_EQ(get(host), password);
  }
  forget(host);
}

// A good password is stored first, so reading "kept" at the end shows that none of the refused
// calls replaced or deleted it.
TEST(SecretStore, BadArgumentsChangeNothingAndNeverEchoThePassword) {
  REQUIRE_BUS_SETUP();
  const std::string host = unique("172.16.0.1:9847");
  set(host, "kept");
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // "Invalid daemon host" is the answer to a string that is no usable host; the longer texts
  // report a missing key or a wrong type. A wrong host may be quoted, like the 7, but a wrong
  // password is not.
  const std::vector<Case> cases = {
      {"secret_set_password", {{"host", ""}, {"password", "x"}}, "Invalid daemon host"},
      {"secret_get_password", {{"host", ""}}, "Invalid daemon host"},
      {"secret_delete_password", {{"host", ""}}, "Invalid daemon host"},
      {"secret_set_password", {{"host", std::string("a\0b", 3)}, {"password", "x"}}, "Invalid daemon host"},
      {"secret_get_password", json::object(),
       "invalid args `host` for command `secret_get_password`: command secret_get_password missing required key host"},
      {"secret_delete_password", {{"host", 7}},
       "invalid args `host` for command `secret_delete_password`: invalid type: integer `7`, expected a string"},
      {"secret_set_password", {{"host", host}},
       "invalid args `password` for command `secret_set_password`: command secret_set_password missing required key "
       "password"},
      {"secret_set_password", {{"host", host}, {"password", 918273645}},
       "invalid args `password` for command `secret_set_password`: invalid type, expected a string"},
      {"secret_set_password", {{"host", host}, {"password", {{"hunter", "2"}}}},
       "invalid args `password` for command `secret_set_password`: invalid type, expected a string"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    // The whole text is compared, so an answer that also quoted 918273645 or "hunter" would fail
    // here.
    EXPECT_EQ(a.payload, c.error);
  }
  EXPECT_EQ(get(host), "kept");
  forget(host);
}

TEST(SecretStore, ConcurrentCallsKeepHostsApart) {
  REQUIRE_BUS_SETUP();
  MainContextOwner owner;
  constexpr int kHosts = 8;
  // Sized before the first call, because make_call is handed a reference to an element and growing
  // the vector would move the elements.
  std::vector<PendingCall> sets(kHosts);
  for (int i = 0; i < kHosts; ++i) {
    auto c = make_call("secret_set_password",
                       {{"host", unique("h" + std::to_string(i))}, {"password", "pw" + std::to_string(i)}}, sets[i]);
    ASSERT_TRUE(qel::dispatch_command(c));
  }
  // The answers may come in any order. Reading back starts only once all eight are in, so no read
  // can overtake its own write.
  ASSERT_TRUE(pump_until([&] {
    for (auto& p : sets)
      if (!p.answer->has_value()) return false;
    return true;
  }));
  for (int i = 0; i < kHosts; ++i) {
    EXPECT_TRUE((*sets[i].answer)->ok);
    // For i = 3 the host built from "h3" must give "pw3"; a mix-up between the overlapping calls
    // would show another number.
    EXPECT_EQ(get(unique("h" + std::to_string(i))), "pw" + std::to_string(i));
    forget(unique("h" + std::to_string(i)));
  }
}

// Checks through in_service and not get(), whose answer would look the same for a password held
// only in memory.
TEST(SecretStore, WithAServiceTheEntryLivesThereUnderItsLabel) {
  REQUIRE_BUS_SETUP();
  if (mode() != "keyring") GTEST_SKIP() << "needs the keyring";
  const std::string host = unique("192.168.8.1:9847");
  set(host, "in-the-keyring");
  Stored s = in_service(host);
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ(s.password, "in-the-keyring");
  EXPECT_EQ(s.label, "Qelnet Lumo daemon password (" + host + ")");
  EXPECT_EQ(in_service(unique("192.168.8.2:9847")).password, std::nullopt);

  set(host, "replaced");
  EXPECT_EQ(in_service(host).password, "replaced");  // replaced, not a second entry

  forget(host);
  s = in_service(host);
  // No error and no password together show that the service was asked and the entry is gone.
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_EQ(s.password, std::nullopt);
}

TEST(SecretStore, WithoutAServiceThePasswordLivesForThisRunOnly) {
  REQUIRE_BUS_SETUP();
  if (mode() != "none") GTEST_SKIP() << "needs a bus without a Secret Service";
  const std::string host = unique("192.168.9.1:9847");
  EXPECT_TRUE(in_service(host).error);  // really no service to be had
  set(host, "memory-only");
  EXPECT_EQ(get(host), "memory-only");
  // Asked again after the password was set, to show that the call did not bring up a service that
  // now holds it.
  EXPECT_TRUE(in_service(host).error);
  forget(host);
  EXPECT_EQ(get(host), nullptr);
}

TEST(SecretStore, AServiceThatNeverAnswersCostsEachCallABoundedWaitAndBlocksNothingElse) {
  REQUIRE_BUS_SETUP();
  if (mode() != "hung") GTEST_SKIP() << "needs a Secret Service that never answers";
  MainContextOwner owner;
  // More password calls at once than there are command workers.
  constexpr int kCalls = 12;
  // Used in turn through i % 3: call 0 gets, 1 sets, 2 deletes, 3 gets again, so the twelve calls
  // hold four of each. Only the sets carry a password.
  const char* kinds[] = {"secret_get_password", "secret_set_password", "secret_delete_password"};
  std::vector<PendingCall> calls(kCalls);
  // Taken before the first dispatch, so the limit checked below also covers the time a call spends
  // queued behind others.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    json args = {{"host", unique("hung-" + std::to_string(i))}};
    if (i % 3 == 1) args["password"] = "pw";
    auto c = make_call(kinds[i % 3], args, calls[i]);
    ASSERT_TRUE(qel::dispatch_command(c));
  }
  auto secret_answers = [&] {
    int n = 0;
    for (auto& p : calls) n += p.answer->has_value();
    return n;
  };

  // Another command is answered while every password call still waits.
  PendingCall other;
  auto o = make_call("default_gateway", json::object(), other);
  ASSERT_TRUE(qel::dispatch_command(o));
  // The 60 seconds only keep the test from hanging. What proves that this command did not queue
  // behind the others is the check that no password call has ended yet.
  ASSERT_TRUE(wait_for(other, std::chrono::seconds(60)));
  EXPECT_TRUE((*other.answer)->ok) << (*other.answer)->payload;
  EXPECT_EQ(secret_answers(), 0) << "a password call ended before the service could have answered";

  // Each ends well within the bus's own 25 s limit per call, as without a service.
  ASSERT_TRUE(pump_until([&] { return secret_answers() == kCalls; }, std::chrono::seconds(60)));
  // Bounds all twelve calls together, not each one. Waits that simply added up over the calls
  // would break it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE((*calls[i].answer)->ok) << (*calls[i].answer)->payload;
    // Call 4 is a set (4 % 3 = 1) and answers "false", meaning kept for this run only. The gets
    // find nothing and the deletes have nothing to report, so both answer null.
    EXPECT_EQ((*calls[i].answer)->payload, i % 3 == 1 ? "false" : "null") << i;
  }

  // A password that could not be stored is kept for this run, and reading it
  // back needs no service; a deletion holds the same way.
  const std::string host = unique("hung-kept");
  set(host, "memory-only");
  const auto read_at = std::chrono::steady_clock::now();
  EXPECT_EQ(get(host), "memory-only");
  EXPECT_LT(std::chrono::steady_clock::now() - read_at, std::chrono::seconds(4));
  forget(host);
  EXPECT_EQ(get(host), nullptr);
}
