/*
 * Lets the page open an address or show files in the file manager. Addresses pass the app's
 * capability check and then a control character check before a launcher is started. Files are
 * checked on disk and then offered to the file manager over the session bus, with the desktop
 * portal as the second choice. Both kinds of work run in a task that answers the call itself, and
 * the helpers return nullopt for success or the error text.
 */
#include "platform/plugins/opener.h"

#include "platform/plugins/plugins.h"
#include "platform/runtime/task_runtime.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib.h>
#include <unistd.h>

namespace qel::platform {

// argv must not be empty, since its first element is the program and is named in the fallback
// message. The array passed to GLib borrows the strings and ends in a null.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                           G_SPAWN_STDIN_FROM_DEV_NULL);
  if (g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) return std::nullopt;
  std::string message = error ? error->message : "failed to start " + argv.front();
  g_clear_error(&error);
  return message;
}

namespace {

// C0 and C1 controls and DEL, read from UTF-8 (C1 is 0xC2 0x80-0x9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for values
    // below 0x20; the cast prevents that for ordinary non-ASCII text.
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> open_url_with_desktop(const std::string& url) {
  // The launcher gets the address as a C string: a NUL would cut it short,
  // and no control character belongs in an address.
  if (has_control_character(url)) return "refusing to open a URL with a control character";
  auto first = spawn_detached({"xdg-open", url});
  if (!first) return std::nullopt;
  if (!spawn_detached({"gio", "open", url})) return std::nullopt;
  // The error of xdg-open is returned, and that of gio is dropped.
  return first;
}

std::optional<std::string> reveal_items_in_dir(const std::vector<std::string>& paths) {
  if (paths.empty()) return "no path to reveal";
  std::vector<std::string> uris;
  // All paths are checked before the bus is used, so one bad path stops the request with nothing
  // shown.
  for (const auto& path : paths) {
    if (!g_path_is_absolute(path.c_str())) return "path must be absolute: " + path;
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return "path does not exist: " + path;
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return "path is not valid: " + path;
    uris.emplace_back(uri);
  }

  GError* error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error ? error->message : "no session bus";
    g_clear_error(&error);
    return message;
  }

  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
  g_autoptr(GVariant) shown = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (shown) return std::nullopt;
  std::string file_manager_error = error ? error->message : "file manager did not answer";
  // GLib expects an empty error before the next call, so the text is saved and the error cleared
  // for the portal attempt.
  g_clear_error(&error);

  // The portal opens a folder from a file descriptor of the file in it.
  int fd = open(paths.front().c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return file_manager_error;
  g_autoptr(GUnixFDList) fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // The 0 for "h" is an index into the descriptor list, not a descriptor number; it picks the only
  // entry.
  g_autoptr(GVariant) opened = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
      "OpenDirectory", g_variant_new("(sha{sv})", "", 0, &options), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, fds, nullptr,
      nullptr, &error);
  if (opened) return std::nullopt;
  std::string portal_error = error ? error->message : "desktop portal did not answer";
  g_clear_error(&error);
  // Both reasons are kept, as either service may be the one that needs attention.
  return file_manager_error + "; " + portal_error;
}

namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  bool handle(const std::string& command, CommandCall& call) override {
    if (command == "reveal_item_in_dir") {
      answer_errors(call, [&] {
        auto paths = arg_strings(call, "paths");
        // Each of the two bus calls may wait up to 10 seconds. The call and the paths are copied
        // because the work can outlast this handle.
        spawn_blocking([call, paths] {
          if (auto error = reveal_items_in_dir(paths)) call.reject(*error);
          else call.resolve(nullptr);
        });
      });
      return true;
    }
    if (command != "open_url") return false;
    answer_errors(call, [&] {
      std::string url = arg_string(call, "url");
      // A program named by the page ("with") is ignored: the desktop's handler opens it.
      if (!call.app->capability().opener_allows(url)) throw std::runtime_error("Not allowed to open url " + url);
      // Reached only when the capability check passed; a refused address throws before any task
      // exists.
      spawn_task([call, url] {
        if (auto error = open_url_with_desktop(url)) call.reject(*error);
        else call.resolve(nullptr);
      });
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace qel::platform
