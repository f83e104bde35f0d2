#pragma once
// The desktop's light/dark preference, read from the desktop portal on the
// session bus: once on request (os_color_scheme) and as a stream of changes
// (the watcher thread, which tells the page through "os-color-scheme").
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace qel {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
inline constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
inline constexpr const char* kColorSchemeKey = "color-scheme";

// How long one call to the portal may take before it counts as unanswered.
inline constexpr std::chrono::milliseconds kPortalCallTimeout{3000};

// "dark" for a u 1, "light" for a u 2, found inside any number of nested
// variants; nothing for anything else (0, other numbers, other types).
std::optional<std::string> color_scheme_from_value(GVariant* value);

// Blocking: asks the portal (ReadOne, then the older Read) on a connection of
// its own. Nothing when there is no bus, no portal, no setting or no answer
// within `timeout`.
std::optional<std::string> read_color_scheme(std::chrono::milliseconds timeout = kPortalCallTimeout);

// Follows the portal's SettingChanged signal on a private session-bus
// connection and reports every change of the colour scheme ("dark"/"light").
// Only signals sent by the connection that currently owns the portal's name
// count; the portal may leave the bus and come back (a new owner) without
// ending the watching.
class ColorSchemeWatcher {
 public:
  using Callback = std::function<void(const std::string& scheme)>;

  explicit ColorSchemeWatcher(Callback on_change);
  ~ColorSchemeWatcher();
  ColorSchemeWatcher(const ColorSchemeWatcher&) = delete;
  ColorSchemeWatcher& operator=(const ColorSchemeWatcher&) = delete;

  // Connects and subscribes; when it returns true the subscriptions hold on
  // the bus. False when there is no bus or it refuses us.
  bool start();
  // Blocks, delivering changes, until the bus connection closes or stop().
  void run();
  // Ends run(); any thread.
  void stop();

  // The portal's current owner as last seen ("" when none); for tests.
  std::string portal_owner() const;

 private:
  static void on_setting_changed(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer self);
  static void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer self);
  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer self);
  void set_owner(std::string owner);

  Callback on_change_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint setting_sub_ = 0;
  guint owner_sub_ = 0;
  gulong closed_handler_ = 0;
  mutable std::mutex owner_mutex_;
  std::string owner_;
  std::atomic<bool> stopped_{false};
};

}  // namespace qel
