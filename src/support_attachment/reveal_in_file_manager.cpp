#include "main/session_bus.h"
#include "platform/runtime/thread_context.h"
#include "support_attachment/support_attachment.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <fcntl.h>

namespace qel {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};
// A file manager may have to be started first.
constexpr int kCallTimeoutMs = 25000;

std::string error_text(GError* error, const char* fallback) {
  std::string text = error ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

std::optional<std::string> show_items(GDBusConnection* bus, const std::string& uri) {
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  GError* error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply) return std::nullopt;
  return error_text(error, "the file manager did not answer");
}

// The portal opens the folder that holds the file given by a descriptor.
std::optional<std::string> open_directory(GDBusConnection* bus, const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return system_error_text(errno);
  g_autoptr(GUnixFDList) fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GError* error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
      "OpenDirectory", g_variant_new("(sha{sv})", "", 0, &options), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      fds, nullptr, nullptr, &error);
  if (reply) return std::nullopt;
  return error_text(error, "the desktop portal did not answer");
}


}  // namespace

std::optional<std::string> reveal_in_file_manager(const std::string& path) {
  g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return "not an absolute path: " + path;

  platform::ThreadMainContext context;
  std::string failure;
  GDBusConnection* bus = open_session_bus(kConnectTimeout, &failure);
  if (!bus) return failure;

  std::optional<std::string> result;
  if (auto file_manager = show_items(bus, uri)) {
    if (auto portal = open_directory(bus, path)) result = *file_manager + "; " + *portal;
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return result;
}

}  // namespace qel
