// The desktop colour scheme against a real private session bus with a
// stand-in desktop portal on it.
#include "main/color_scheme.h"
#include "main/commands.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A dbus-daemon of our own, made the session bus of this process.
class PrivateBus {
 public:
  // Writes a config, starts the daemon with it, reads the address it prints and exports that
  // address. Anything that is to use this bus must connect after the constructor has returned.
  PrivateBus() {
    dir_ = std::filesystem::temp_directory_path() / ("qel-bus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\""
                                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                        "<busconfig><type>session</type><listen>unix:dir="
                                     << dir_.string()
                                     << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                        "<allow own=\"*\"/></policy></busconfig>\n";
    std::string conf = (dir_ / "bus.conf").string();
    // `--nofork` keeps the daemon in the process that was spawned, so that `stop` can signal it
    // through `pid_`. `--print-address` writes the address to stdout, which is piped to us.
    const char* argv[] = {"dbus-daemon", "--nofork", "--print-address", "--config-file", conf.c_str(), nullptr};
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &pid_, nullptr, &out, nullptr, &error)) {
      // Records a failure but lets the constructor finish; `pid_` remains 0, so `stop` has nothing
      // to do.
      ADD_FAILURE() << "dbus-daemon: " << error->message;
      g_clear_error(&error);
      return;
    }
    FILE* f = ::fdopen(out, "r");
    char line[512] = {};
    // Blocks until the daemon prints its address. That line is what tells us the bus is listening,
    // so no sleep or retry is needed. The newline is stripped below, as it is not part of the
    // address.
    if (f && std::fgets(line, sizeof line, f)) address_ = line;
    // Closes the pipe's descriptor as well, since `fdopen` took it over.
    if (f) std::fclose(f);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void stop() {
    // A test may stop the bus early and the destructor then calls this again; the zeroed `pid_`
    // makes the second call do nothing. The check also matters because `kill` with pid 0 would
    // signal our own process group.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
      pid_ = 0;
    }
  }
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  GPid pid_ = 0;
  std::string address_;
};

// The desktop portal's Settings interface, answering on its own thread.
struct PortalOptions {
  // When false, `ReadOne` fails with UnknownMethod and the caller has to fall back to `Read`. The
  // tests fill this struct with designated initializers, which must follow the order of
  // declaration, so keep that order when adding a field.
  bool has_read_one = true;
  bool silent = false;             // never answers
  GVariant* value = nullptr;       // the color-scheme value; null: setting absent
  bool malformed_reply = false;    // answers "(u)" instead of "(v)"
};

// GDBus checks incoming calls against this description before they reach `handle_call`, which can
// therefore unpack two strings without checking. `Read` and `ReadOne` are both declared; a portal
// lacking `ReadOne` is imitated in the handler.
const char* kIntrospection =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// One portal on a connection and thread of its own. The constructor blocks until `serve` has set
// everything up, the test then emits signals from its own thread, and `shut` ends the loop so that
// `serve` can tear down what it made. With `own_name` false the same object is served, but without
// the portal's well-known name.
class StandInPortal {
 public:
  explicit StandInPortal(PortalOptions options, bool own_name = true) : options_(options) {
    // Takes ownership of the floating value, so that wrapping it in a reply adds a reference
    // instead of consuming it. The matching unref is in `shut`.
    if (options_.value) g_variant_ref_sink(options_.value);
    std::promise<void> ready;
    thread_ = std::thread([this, own_name, &ready] { serve(own_name, ready); });
    // After this wait the object is registered and the name has been requested, so a test may read
    // or emit at once.
    ready.get_future().wait();
  }
  ~StandInPortal() { shut(); }

  // Leaves the bus (and so drops the portal's name).
  void shut() {
    // Lets `shut` be called by hand and again by the destructor.
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
    // Released after the join, when `handle_call` can no longer be using it.
    if (options_.value) g_variant_unref(options_.value);
    options_.value = nullptr;
  }

  // Packs a well-formed signal body. A floating `value` is consumed by the packing, so callers
  // pass a fresh one and do not free it.
  void emit(const char* ns, const char* key, GVariant* value) {
    g_dbus_connection_emit_signal(connection_, nullptr, qel::kPortalPath, qel::kPortalSettings, "SettingChanged",
                                  g_variant_new("(ssv)", ns, key, value), nullptr);
    // Pushes the signal out before returning, so that successive calls from a test leave in the
    // order they were written.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  // Sends the body as given, for signals whose shape does not fit the interface.
  void emit_raw(GVariant* body) {
    g_dbus_connection_emit_signal(connection_, nullptr, qel::kPortalPath, qel::kPortalSettings, "SettingChanged",
                                  body, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  std::string unique_name() const { return g_dbus_connection_get_unique_name(connection_); }

 private:
  void serve(bool own_name, std::promise<void>& ready) {
    context_ = g_main_context_new();
    // Must come before the object is registered: GDBus delivers method calls in the context that
    // is the thread default at registration. Without it they would go to the global default
    // context, which this thread does not run.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    connection_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // With exit-on-close set, GDBus would end the whole test process when a test takes the bus
    // away.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {handle_call, nullptr, nullptr, {}};
    guint reg = g_dbus_connection_register_object(connection_, qel::kPortalPath, info->interfaces[0], &vtable, this,
                                                  nullptr, nullptr);
    if (own_name) {
      GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", qel::kPortalName, 4u /* do not queue */),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    // Comes after registration and the name request, because the constructor returns on it.
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(connection_, reg);
    g_dbus_node_info_unref(info);
    for (GDBusMethodInvocation* held : held_) g_object_unref(held);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  static void handle_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInPortal*>(data);
    const PortalOptions& o = self->options_;
    // Checked first, so a silent portal ignores its other settings. The call is kept without a
    // reply, leaving the caller to run into its own time limit.
    if (o.silent) {
      self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
      return;
    }
    bool read_one = std::string(method) == "ReadOne";
    if (read_one && !o.has_read_one) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "No such method");
      return;
    }
    const char* ns = nullptr;
    const char* key = nullptr;
    // `&s` borrows the strings from `parameters`, so they are not freed and are valid just during
    // this call.
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    // An absent value, a foreign namespace and an unknown key all get the same NotFound error.
    if (!o.value || std::string(ns) != qel::kAppearanceNamespace || std::string(key) != qel::kColorSchemeKey) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    if (o.malformed_reply) {
      // Built by hand because the normal return function checks the value against the declared
      // `(v)` and would not send a `(u)`.
      GDBusMessage* reply = g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
      g_dbus_message_set_body(reply, g_variant_new("(u)", 1u));
      g_dbus_connection_send_message(g_dbus_method_invocation_get_connection(invocation), reply,
                                     G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
      g_object_unref(invocation);
      return;
    }
    // `ReadOne` wraps the value in one variant, while the older `Read` wraps it in two. A value of
    // 1 goes out as `<1>` from the first and `<<1>>` from the second, so the reader has to unwrap
    // both forms.
    GVariant* v = read_one ? g_variant_new_variant(o.value) : g_variant_new_variant(g_variant_new_variant(o.value));
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&v, 1));
  }

  PortalOptions options_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  // Calls left unanswered by a silent portal; `serve` lets go of them once its loop has ended.
  std::vector<GDBusMethodInvocation*> held_;
};

// Collects what the watcher reports.
class Reports {
 public:
  // Called on the watcher's thread while the test waits in `wait_for`, hence the lock.
  void add(const std::string& s) {
    std::lock_guard lock(m_);
    items_.push_back(s);
    cv_.notify_all();
  }
  // Waits until `n` reports have arrived (or the time is up); returns them.
  std::vector<std::string> wait_for(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_);
    // On a timeout the reports so far are returned, not an error, so a failed comparison shows
    // what did arrive. Asking for more than expected proves silence: with two reports in,
    // `wait_for(3, 200ms)` waits the full time and returns two.
    cv_.wait_for(lock, limit, [&] { return items_.size() >= n; });
    return {items_.begin(), items_.end()};
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> items_;
};

// A watcher running on its own thread, as the program runs it.
class RunningWatcher {
 public:
  RunningWatcher() : watcher([this](const std::string& s) { reports.add(s); }) {
    // `start` runs on the test's thread, so its result is known when the constructor returns;
    // `run` gets a thread only if it succeeded.
    started = watcher.start();
    if (started) done = std::async(std::launch::async, [this] { watcher.run(); });
  }
  ~RunningWatcher() {
    // Must come before the wait: `run` blocks until it is stopped or loses the bus, and waiting
    // first would hang the test.
    watcher.stop();
    if (done.valid()) done.wait();
  }
  bool ended_within(std::chrono::milliseconds limit) {
    // False also when the watcher never started, since there is no run to end.
    return done.valid() && done.wait_for(limit) == std::future_status::ready;
  }
  // Declared before `watcher`, so it is destroyed after it and the callback never writes to a dead
  // object.
  Reports reports;
  qel::ColorSchemeWatcher watcher;
  bool started = false;
  std::future<void> done;
};

GVariant* u32(guint32 n) { return g_variant_new_uint32(n); }

}  // namespace

// ---- the one-shot read ----------------------------------------------------------

TEST(ColorSchemeRead, AnswersFromThePortalSetting) {
  // Declared before the portal, which reads the bus address from the environment when it connects.
  // Destruction runs in reverse, so the portal leaves while the bus is still up.
  PrivateBus bus;
  struct Case {
    const char* name;
    PortalOptions portal;
    std::optional<std::string> expected;
  };
  // 1 means dark and 2 means light; other numbers and other types give nothing, even a signed 1.
  // In the extra wrapping case the value already has two variant layers and `ReadOne` adds a
  // third, yet it must still read as light. Each value is floating and is released by the portal
  // that takes it, so an entry can serve one portal only.
  std::vector<Case> cases = {
      {"prefer dark", {.value = u32(1)}, "dark"},
      {"prefer light", {.value = u32(2)}, "light"},
      {"no preference", {.value = u32(0)}, std::nullopt},
      {"unknown number", {.value = u32(7)}, std::nullopt},
      {"signed 1 is not accepted", {.value = g_variant_new_int32(1)}, std::nullopt},
      {"string value", {.value = g_variant_new_string("dark")}, std::nullopt},
      {"setting absent", {}, std::nullopt},
      {"older portal answers through Read", {.has_read_one = false, .value = u32(1)}, "dark"},
      {"extra wrapping is unwrapped", {.value = g_variant_new_variant(g_variant_new_variant(u32(2)))}, "light"},
      {"reply of the wrong shape", {.value = u32(1), .malformed_reply = true}, std::nullopt},
  };
  for (auto& c : cases) {
    StandInPortal portal(c.portal);
    EXPECT_EQ(qel::read_color_scheme(), c.expected) << c.name;
  }
}

TEST(ColorSchemeRead, NothingWithoutPortalOrBus) {
  {
    PrivateBus bus;
    EXPECT_EQ(qel::read_color_scheme(), std::nullopt) << "bus without a portal";
    // Has the right object, path and value, but calls are addressed to the well-known name, so it
    // must not be heard.
    StandInPortal impostor({.value = u32(1)}, /*own_name=*/false);
    EXPECT_EQ(qel::read_color_scheme(), std::nullopt) << "portal object on a connection without the name";
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-qel-test", 1);
  // With no address set, GIO looks for a bus socket under XDG_RUNTIME_DIR. Pointing that at a
  // missing directory keeps the machine's real session bus out of the test.
  EXPECT_EQ(qel::read_color_scheme(), std::nullopt);
}

TEST(ColorSchemeRead, SilentPortalIsBounded) {
  PrivateBus bus;
  StandInPortal portal({.silent = true, .value = u32(1)});
  auto begin = std::chrono::steady_clock::now();
  // The allowance of 2 s leaves slow machines room over the 300 ms limit, but is far below GDBus's
  // default call timeout of 25 s.
  EXPECT_EQ(qel::read_color_scheme(300ms), std::nullopt);
  // One bounded wait, not one per method.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
}

TEST(ColorSchemeRead, BusThatNeverAnswersIsBounded) {
  // A socket that takes connections and never says a word.
  std::string path = (std::filesystem::temp_directory_path() / ("qel-mute-" + std::to_string(::getpid()))).string();
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // No `accept` is needed: the kernel completes connections into the backlog, so the client
  // connects and then waits for an authentication reply that never comes.
  ASSERT_EQ(::listen(fd, 8), 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(qel::read_color_scheme(300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  qel::ColorSchemeWatcher watcher([](const std::string&) {});
  // No limit is passed here, so `start` must give up by itself; if it did not, the test would
  // hang.
  EXPECT_FALSE(watcher.start());
  ::close(fd);
  ::unlink(path.c_str());
}

TEST(ColorSchemeCommand, AnswersJsonStringOrNull) {
  auto ask = [] {
    // A promise can be set once, so a second answer would throw rather than pass unnoticed.
    std::promise<std::pair<bool, std::string>> answer;
    auto future = answer.get_future();
    qel::CommandCall call;
    call.name = "os_color_scheme";
    call.responder = std::make_shared<qel::platform::Responder>(
        "os_color_scheme", [&answer](bool ok, std::string payload) { answer.set_value({ok, std::move(payload)}); });
    qel::os_color_scheme_command(call);
    // Gives up the test's own reference. If the command dropped the call unanswered, the responder
    // could then reject it; held here, it would keep the loop below waiting forever.
    call.responder.reset();
    // The answer is delivered through the default main context.
    while (future.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
    return future.get();
  };
  PrivateBus bus;
  {
    StandInPortal portal({.value = u32(1)});
    EXPECT_EQ(ask(), std::make_pair(true, std::string("\"dark\"")));
  }
  // The portal is gone but the bus is still up. Having no preference is a successful answer of
  // null, not a rejection.
  EXPECT_EQ(ask(), std::make_pair(true, std::string("null")));
}

// ---- the watcher ----------------------------------------------------------------

TEST(ColorSchemeWatcher, ReportsOnlyColorSchemeChangesFromThePortal) {
  PrivateBus bus;
  StandInPortal portal({});
  RunningWatcher w;
  ASSERT_TRUE(w.started);
  // Signals are accepted by the sender's unique name, so the watcher has to know the owner before
  // the first one is sent.
  ASSERT_EQ(w.watcher.portal_owner(), portal.unique_name());

  StandInPortal impostor({}, /*own_name=*/false);
  // Of the signals from here on, just this one and the last may be reported. Those between have
  // another key, another namespace, a signed number, the values 0 and 9, a body without a variant,
  // and the wrong sender. The last is a valid change to dark with an extra variant layer; as one
  // connection's signals arrive in order, its report shows that the portal's earlier ones have
  // already been handled.
  portal.emit(qel::kAppearanceNamespace, qel::kColorSchemeKey, u32(2));
  portal.emit(qel::kAppearanceNamespace, "accent-color", g_variant_new("(ddd)", 0.1, 0.2, 0.3));
  portal.emit("org.gnome.desktop.interface", qel::kColorSchemeKey, u32(1));
  portal.emit(qel::kAppearanceNamespace, qel::kColorSchemeKey, g_variant_new_int32(1));
  portal.emit(qel::kAppearanceNamespace, qel::kColorSchemeKey, u32(0));
  portal.emit(qel::kAppearanceNamespace, qel::kColorSchemeKey, u32(9));
  portal.emit_raw(g_variant_new("(su)", qel::kAppearanceNamespace, 1u));
  impostor.emit(qel::kAppearanceNamespace, qel::kColorSchemeKey, u32(2));
  portal.emit(qel::kAppearanceNamespace, qel::kColorSchemeKey, g_variant_new_variant(u32(1)));

  EXPECT_EQ(w.reports.wait_for(2), (std::vector<std::string>{"light", "dark"}));
  // Nothing else trickles in afterwards.
  EXPECT_EQ(w.reports.wait_for(3, 200ms).size(), 2u);
}

TEST(ColorSchemeWatcher, SurvivesThePortalLeavingAndComingBack) {
  PrivateBus bus;
  RunningWatcher w;  // started before any portal exists
  ASSERT_TRUE(w.started);
  EXPECT_EQ(w.watcher.portal_owner(), "");
  {
    StandInPortal first({});
    // The name was acquired before this signal was sent, so the bus announces the new owner first
    // and the watcher can already match the sender.
    first.emit(qel::kAppearanceNamespace, qel::kColorSchemeKey, u32(1));
    EXPECT_EQ(w.reports.wait_for(1), (std::vector<std::string>{"dark"}));
  }
  // A new connection with a new unique name: a watcher still holding the first owner would ignore
  // its signal.
  StandInPortal second({});
  second.emit(qel::kAppearanceNamespace, qel::kColorSchemeKey, u32(2));
  // Reports accumulate over the whole test, so the earlier dark is still in front.
  EXPECT_EQ(w.reports.wait_for(2), (std::vector<std::string>{"dark", "light"}));
  EXPECT_FALSE(w.ended_within(0ms));
}

TEST(ColorSchemeWatcher, EndsWhenTheBusGoesAway) {
  PrivateBus bus;
  RunningWatcher w;
  ASSERT_TRUE(w.started);
  // Stops the daemon while the watcher is running. The loss of the connection alone must end
  // `run`, since nobody calls `stop` on the watcher before the check.
  bus.stop();
  EXPECT_TRUE(w.ended_within(5s));
}

TEST(ColorSchemeWatcher, DoesNotStartWithoutABus) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-qel-test", 1);
  // No thread is used here: `start` and `run` are called directly, so a `run` that blocked after a
  // failed start would hang the test.
  qel::ColorSchemeWatcher watcher([](const std::string&) {});
  EXPECT_FALSE(watcher.start());
  watcher.run();  // returns at once
}
