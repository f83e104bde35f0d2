// The launcher badge signal, caught by a subscriber on a private session bus.
#include "unread_badge/unread_badge.h"

#include "call_helpers.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

using namespace qel::testing;
namespace fs = std::filesystem;

namespace {

struct Update {
  std::string sender, path, interface, member, signature;
  std::string uri;
  GVariant* properties = nullptr;  // a{sv}
};

// Listens for every launcher-entry signal on the session bus.
class Subscriber {
 public:
  Subscriber() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_) {
      g_dbus_connection_set_exit_on_close(connection_, FALSE);
      sub_ = g_dbus_connection_signal_subscribe(connection_, nullptr, qel::kLauncherEntryInterface, nullptr, nullptr,
                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
      // The match rule is in place once a round trip has been made.
      g_autoptr(GVariant) id = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    }
    g_main_context_pop_thread_default(context_);
  }
  ~Subscriber() {
    for (auto& u : updates_)
      if (u.properties) g_variant_unref(u.properties);
    if (connection_) {
      g_dbus_connection_signal_unsubscribe(connection_, sub_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  bool ok() const { return connection_ != nullptr; }

  // Waits until `n` updates have arrived; all of them.
  const std::vector<Update>& wait_for(size_t n) {
    auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (updates_.size() < n && g_get_monotonic_time() < deadline) {
      while (g_main_context_iteration(context_, FALSE)) {
      }
      if (updates_.size() < n) g_usleep(2000);
    }
    return updates_;
  }

 private:
  static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* member, GVariant* body, gpointer data) {
    Update u{sender, path, interface, member, g_variant_get_type_string(body), "", nullptr};
    if (g_variant_is_of_type(body, G_VARIANT_TYPE("(sa{sv})"))) {
      const char* uri = nullptr;
      g_variant_get(body, "(&s@a{sv})", &uri, &u.properties);
      u.uri = uri;
    }
    static_cast<Subscriber*>(data)->updates_.push_back(std::move(u));
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint sub_ = 0;
  std::vector<Update> updates_;
};

std::string property_type(GVariant* props, const char* key) {
  g_autoptr(GVariant) v = g_variant_lookup_value(props, key, nullptr);
  return v ? g_variant_get_type_string(v) : "";
}

}  // namespace

TEST(LauncherDesktopId, FlatpakOrPackageName) {
  TempDir dir;
  fs::path info = dir.path() / "flatpak-info";
  EXPECT_EQ(qel::launcher_desktop_id("qel-desktop", info.c_str()), "qel-desktop.desktop");
  std::ofstream(info) << "[Application]\n";
  EXPECT_EQ(qel::launcher_desktop_id("qel-desktop", info.c_str()), "com.qel.desktop.desktop");
  // Symbolic links are followed: a dangling one is no Flatpak.
  fs::path link = dir.path() / "link";
  fs::create_symlink(dir.path() / "missing", link);
  EXPECT_EQ(qel::launcher_desktop_id("qel-desktop", link.c_str()), "qel-desktop.desktop");
}

TEST(LauncherBadge, BroadcastsCountAndVisibility) {
  TestBus bus;
  Subscriber subscriber;
  ASSERT_TRUE(subscriber.ok());

  struct Case {
    uint32_t count;
    bool visible;
  };
  const Case cases[] = {{0, false}, {1, true}, {70000, true}, {UINT32_MAX, true}};
  for (const auto& c : cases) EXPECT_EQ(qel::emit_launcher_badge("qel-desktop", c.count), std::nullopt) << c.count;

  const auto& updates = subscriber.wait_for(std::size(cases));
  ASSERT_EQ(updates.size(), std::size(cases));
  for (size_t i = 0; i < updates.size(); ++i) {
    const Update& u = updates[i];
    SCOPED_TRACE(cases[i].count);
    EXPECT_EQ(u.path, "/com/qel/desktop");
    EXPECT_EQ(u.interface, "com.canonical.Unity.LauncherEntry");
    EXPECT_EQ(u.member, "Update");
    EXPECT_EQ(u.signature, "(sa{sv})");
    EXPECT_EQ(u.uri, "application://qel-desktop.desktop");
    ASSERT_NE(u.properties, nullptr);
    EXPECT_EQ(g_variant_n_children(u.properties), 2u);
    EXPECT_EQ(property_type(u.properties, "count"), "x");
    EXPECT_EQ(property_type(u.properties, "count-visible"), "b");
    gint64 count = -1;
    gboolean visible = !cases[i].visible;
    EXPECT_TRUE(g_variant_lookup(u.properties, "count", "x", &count));
    EXPECT_TRUE(g_variant_lookup(u.properties, "count-visible", "b", &visible));
    EXPECT_EQ(count, static_cast<gint64>(cases[i].count));
    EXPECT_EQ(bool(visible), cases[i].visible);
  }
}

TEST(LauncherBadge, OneConnectionForUpdatesFromManyThreads) {
  TestBus bus;
  Subscriber subscriber;
  ASSERT_TRUE(subscriber.ok());
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < 8; ++i)
    threads.emplace_back([i] { EXPECT_EQ(qel::emit_launcher_badge("qel-desktop", i), std::nullopt); });
  for (auto& t : threads) t.join();
  const auto& updates = subscriber.wait_for(8);
  ASSERT_EQ(updates.size(), 8u);
  std::set<std::string> senders;
  std::set<gint64> counts;
  for (const auto& u : updates) {
    senders.insert(u.sender);
    gint64 n = -1;
    g_variant_lookup(u.properties, "count", "x", &n);
    counts.insert(n);
  }
  EXPECT_EQ(senders.size(), 1u);
  EXPECT_EQ(counts.size(), 8u);
}

TEST(LauncherBadge, NoBusAtFirstThenABusLater) {
  {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qel-test-bus");
    auto error = qel::emit_launcher_badge("qel-desktop", 3);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
  }
  // The failed open was not kept: with a bus there now, the update goes out.
  TestBus bus;
  Subscriber subscriber;
  ASSERT_TRUE(subscriber.ok());
  EXPECT_EQ(qel::emit_launcher_badge("qel-desktop", 3), std::nullopt);
  EXPECT_EQ(subscriber.wait_for(1).size(), 1u);
}

TEST(LauncherBadge, AFailureInsideTheLockSaysWhatFailedAndLaterUpdatesWork) {
  TestBus bus;
  Subscriber subscriber;
  ASSERT_TRUE(subscriber.ok());
  qel::testing::set_badge_fault([] { throw std::runtime_error("out of badges"); });
  auto error = qel::emit_launcher_badge("qel-desktop", 1);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("out of badges"), std::string::npos) << *error;
  qel::testing::set_badge_fault(nullptr);
  EXPECT_EQ(qel::emit_launcher_badge("qel-desktop", 2), std::nullopt);
  const auto& updates = subscriber.wait_for(1);
  ASSERT_EQ(updates.size(), 1u);
  gint64 n = -1;
  g_variant_lookup(updates[0].properties, "count", "x", &n);
  EXPECT_EQ(n, 2);
}

TEST(SetUnreadBadgeCommand, AnswersNullOrTheArgumentError) {
  TestBus bus;
  Subscriber subscriber;
  ASSERT_TRUE(subscriber.ok());
  auto ok = run_command("set_unread_badge", {{"count", 5}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok) << ok->payload;
  EXPECT_EQ(ok->payload, "null");
  EXPECT_EQ(subscriber.wait_for(1).size(), 1u);

  for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json(4294967296), nlohmann::json("3"),
                                    nlohmann::json(1.5), nlohmann::json(nullptr)}) {
    auto answer = run_command("set_unread_badge", {{"count", bad}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << bad.dump();
    EXPECT_NE(answer->payload.find("invalid args `count` for command `set_unread_badge`"), std::string::npos)
        << answer->payload;
  }
  // Nothing went out for them: the next update is the second one seen.
  ASSERT_TRUE(run_command("set_unread_badge", {{"count", 6}}));
  const auto& updates = subscriber.wait_for(2);
  ASSERT_EQ(updates.size(), 2u);
  gint64 n = -1;
  g_variant_lookup(updates[1].properties, "count", "x", &n);
  EXPECT_EQ(n, 6);
}
