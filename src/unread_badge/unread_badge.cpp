// set_unread_badge: the unread count on the launcher icon.
#include "unread_badge/unread_badge.h"
#include "platform/runtime/thread_context.h"

#include "main/session_bus.h"
#include "main/commands.h"
#include "platform/bridge/app.h"
#include "platform/runtime/task_runtime.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <exception>
#include <mutex>

namespace qel {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};

// The one connection every badge update uses, opened by the first update
// that needs it and kept for the life of the process. The mutex also keeps
// updates in order.
struct BadgeBus {
  std::mutex mutex;
  GDBusConnection* connection = nullptr;
  std::function<void()> fault;
};

BadgeBus& badge_bus() {
  static BadgeBus* bus = new BadgeBus;  // lives as long as the process
  return *bus;
}


std::optional<std::string> emit_locked(BadgeBus& bus, const std::string& uri, uint32_t count) {
  if (bus.fault) bus.fault();
  if (!bus.connection) {
    platform::ThreadMainContext context;
    std::string failure;
    // A failed open is not kept: the next update tries again.
    bus.connection = open_session_bus(kConnectTimeout, &failure);
    if (!bus.connection) return failure;
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count != 0));
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus.connection, nullptr, kLauncherEntryPath, kLauncherEntryInterface, "Update",
                                     g_variant_new("(sa{sv})", uri.c_str(), &properties), &error)) {
    std::string text = error ? error->message : "the launcher badge signal could not be sent";
    g_clear_error(&error);
    return text;
  }
  // Out now, not whenever the connection's thread gets to it.
  if (!g_dbus_connection_flush_sync(bus.connection, nullptr, &error)) {
    std::string text = error ? error->message : "the launcher badge signal could not be sent";
    g_clear_error(&error);
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::string launcher_desktop_id(const std::string& package, const char* flatpak_info) {
  struct stat st {};
  if (::stat(flatpak_info, &st) == 0) return "com.qel.desktop.desktop";
  return package + ".desktop";
}

std::optional<std::string> emit_launcher_badge(const std::string& package, uint32_t count) {
  const std::string uri = "application://" + launcher_desktop_id(package);
  BadgeBus& bus = badge_bus();
  std::lock_guard lock(bus.mutex);
  // The lock guards only the cached connection, which an unexpected failure
  // cannot leave half-changed: that update reports what failed, and later
  // ones go on as usual.
  try {
    return emit_locked(bus, uri, count);
  } catch (const std::exception& e) {
    return std::string("launcher badge update failed: ") + e.what();
  } catch (...) {
    return "launcher badge update failed: unknown error";
  }
}

namespace testing {
void set_badge_fault(std::function<void()> fault) {
  BadgeBus& bus = badge_bus();
  std::lock_guard lock(bus.mutex);
  bus.fault = std::move(fault);
}
}  // namespace testing

void set_unread_badge_command(const CommandCall& call) {
  uint32_t count = platform::arg_u32(call, "count");
  std::string package = call.app ? call.app->config().product_name : "";
  if (package.empty()) package = "qel-desktop";
  if (auto error = platform::run_blocking([&package, count] { return emit_launcher_badge(package, count); }))
    call.reject(*error);
  else call.resolve(nullptr);
}

}  // namespace qel
