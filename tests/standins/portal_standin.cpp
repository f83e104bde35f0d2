// A stand-in desktop portal for end-to-end runs: serves the Settings
// interface's color-scheme on the session bus and sends SettingChanged on
// command. Usage: qel_portal_standin VALUE   (VALUE: a number, or "none")
// Prints "ready" once it owns the portal's name; then reads lines from stdin:
//   emit NUMBER          color-scheme changed to NUMBER (u)
//   emit-int32 NUMBER    the same with an int32 value
//   emit-key KEY NUMBER  another key of the appearance namespace changed
// and ends on "quit" or at the end of its input.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

const char* kXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method></interface></node>";

long g_value = -1;  // -1: the setting is absent

void handle(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (g_value < 0 || std::strcmp(ns, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(static_cast<guint32>(g_value));
  GVariant* v = std::strcmp(method, "Read") == 0 ? g_variant_new_variant(g_variant_new_variant(value))
                                                  : g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&v, 1));
}

void emit(GDBusConnection* bus, const char* key, GVariant* value) {
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                "SettingChanged", g_variant_new("(ssv)", "org.freedesktop.appearance", key, value),
                                nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "none") != 0) g_value = std::strtol(argv[1], nullptr, 10);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {handle, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!r) return 1;
  guint32 reply = 0;
  g_variant_get(r, "(u)", &reply);
  g_variant_unref(r);
  if (reply != 1) {  // not the primary owner: someone else serves the portal
    std::fprintf(stderr, "the portal's name is taken\n");
    return 1;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread input([bus, loop] {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string command;
      words >> command;
      if (command == "quit") break;
      if (command == "emit") {
        long n = 0;
        words >> n;
        emit(bus, "color-scheme", g_variant_new_uint32(static_cast<guint32>(n)));
      } else if (command == "emit-int32") {
        long n = 0;
        words >> n;
        emit(bus, "color-scheme", g_variant_new_int32(static_cast<gint32>(n)));
      } else if (command == "emit-key") {
        std::string key;
        long n = 0;
        words >> key >> n;
        emit(bus, key.c_str(), g_variant_new_uint32(static_cast<guint32>(n)));
      }
      std::printf("done\n");
      std::fflush(stdout);
    }
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  input.join();
  return 0;
}
