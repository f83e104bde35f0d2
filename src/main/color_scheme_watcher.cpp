/*
 * Follows colour-scheme changes for as long as a bus connection lives. start() connects,
 * subscribes to the portal's setting changes and to changes of its owner, and asks for the current
 * owner; run() then iterates the private context, in which the signal callbacks fire. A setting
 * change reaches on_change_ only if its sender matches the stored owner and its value maps to a
 * scheme. The owner is guarded by a mutex so that other threads can read it. start() has to come
 * before run(), and run() has to have returned before the object is destroyed.
 */
#include "main/color_scheme.h"
#include "main/session_bus.h"

#include "platform/bridge/app.h"

#include <cstring>

namespace qel {

ColorSchemeWatcher::ColorSchemeWatcher(Callback on_change)
    : on_change_(std::move(on_change)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

ColorSchemeWatcher::~ColorSchemeWatcher() {
  if (connection_) {
    g_main_context_push_thread_default(context_);
    if (setting_sub_) g_dbus_connection_signal_unsubscribe(connection_, setting_sub_);
    if (owner_sub_) g_dbus_connection_signal_unsubscribe(connection_, owner_sub_);
    // Disconnected before the connection is closed, so that our own close does not call on_closed
    // on an object being destroyed.
    if (closed_handler_) g_signal_handler_disconnect(connection_, closed_handler_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    // Let the unsubscriptions release what they hold.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool ColorSchemeWatcher::start() {
  // GDBus delivers signals to the context that is the thread default at the time of subscribing.
  // Without this push they would go to another context, and run() would never see them.
  g_main_context_push_thread_default(context_);
  bool ok = false;
  connection_ = open_session_bus(kPortalCallTimeout);
  if (connection_) {
    closed_handler_ = g_signal_connect(connection_, "closed", G_CALLBACK(on_closed), this);
    // Who owns the portal's name, kept current so that only the real portal
    // is believed.
    owner_sub_ = g_dbus_connection_signal_subscribe(connection_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                    "NameOwnerChanged", "/org/freedesktop/DBus", kPortalName,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
    // The null before the flags leaves the first argument unfiltered, so changes of other settings
    // arrive too and are sorted out in the callback.
    setting_sub_ = g_dbus_connection_signal_subscribe(connection_, kPortalName, kPortalSettings, "SettingChanged",
                                                      kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_setting_changed, this, nullptr);
    // A round trip after the AddMatch calls: once it is answered the bus
    // holds both match rules.
    GError* error = nullptr;
    // Asked after subscribing to owner changes, so that no change can slip in between the question
    // and the subscription.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kPortalCallTimeout.count()),
                                                  nullptr, &error);
    // An error sent by the bus still proves the round trip and counts as success; a local failure
    // such as a timeout leaves ok false.
    if (reply) {
      const char* owner = nullptr;
      g_variant_get(reply, "(&s)", &owner);
      // owner points into reply, so it has to be copied before the unref below.
      set_owner(owner);
      g_variant_unref(reply);
      ok = true;
    } else {
      // No owner yet (NameHasNoOwner) is fine: the portal may come later.
      ok = g_dbus_error_is_remote_error(error);
      g_clear_error(&error);
    }
  }
  g_main_context_pop_thread_default(context_);
  return ok;
}

void ColorSchemeWatcher::run() {
  // A connection that has closed already may have had its quit before the loop ran, and waiting
  // would then have nothing to end it.
  if (!connection_ || stopped_.load() || g_dbus_connection_is_closed(connection_)) return;
  g_main_context_push_thread_default(context_);
  if (!stopped_.load()) g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

void ColorSchemeWatcher::stop() {
  // Set before the quit, so that a run() entered later returns without starting the loop.
  stopped_.store(true);
  g_main_loop_quit(loop_);
  // Also quit from inside the loop, in case it has not started yet.
  GSource* source = g_idle_source_new();
  // The source holds its own reference to the loop, released together with the source.
  g_source_set_callback(
      source,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop_), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(source, context_);
  g_source_unref(source);
}

std::string ColorSchemeWatcher::portal_owner() const {
  // Returns a copy made under the lock, since the watching thread may replace the string at any
  // moment.
  std::lock_guard lock(owner_mutex_);
  return owner_;
}

void ColorSchemeWatcher::set_owner(std::string owner) {
  std::lock_guard lock(owner_mutex_);
  owner_ = std::move(owner);
}

void ColorSchemeWatcher::on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                          GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (std::strcmp(name, kPortalName) != 0) return;
  // When the portal leaves the bus new_owner is "", and on_setting_changed then turns every signal
  // away until a new owner appears.
  static_cast<ColorSchemeWatcher*>(self)->set_owner(new_owner);
}

void ColorSchemeWatcher::on_setting_changed(GDBusConnection*, const char* sender, const char*, const char*,
                                            const char*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<ColorSchemeWatcher*>(data);
  {
    std::lock_guard lock(self->owner_mutex_);
    // The sender is a unique bus name such as ":1.42", the same form in which the owner is stored.
    // The lock ends with this block, so on_change_ runs without it and may call portal_owner().
    if (!sender || self->owner_.empty() || self->owner_ != sender) return;
  }
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // ns and key are borrowed from parameters, but "v" hands out a new reference, which is why value
  // is released below.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  std::optional<std::string> scheme;
  if (std::strcmp(ns, kAppearanceNamespace) == 0 && std::strcmp(key, kColorSchemeKey) == 0)
    scheme = color_scheme_from_value(value);
  g_variant_unref(value);
  if (!scheme) return;
  // The caller is GLib's C code, which an exception must not pass through.
  try {
    self->on_change_(*scheme);
  } catch (...) {
    // A failed delivery drops this change; the watching goes on.
  }
}

void ColorSchemeWatcher::on_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
  g_main_loop_quit(static_cast<ColorSchemeWatcher*>(self)->loop_);
}

// The watcher thread's body: lives while its bus connection does.
void watch_color_scheme(platform::App& app) {
  // The callback runs on the watcher thread, so emit is called from there and not from the main
  // thread.
  ColorSchemeWatcher watcher([&app](const std::string& scheme) { app.emit("os-color-scheme", scheme); });
  // Without a bus the thread simply ends; nothing here tries again.
  if (!watcher.start()) return;
  watcher.run();
}

}  // namespace qel
