#include "platform/runtime/desktop_guard.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdio>

namespace qel::platform {

void guard_desktop_connections() {
#ifdef GDK_WINDOWING_X11
  // GDK ends the program on any X error outside an error trap. One trap that
  // stays open for the program's life catches whatever no inner trap does;
  // GDK's own traps nest inside it as before.
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) gdk_x11_display_error_trap_push(display);
#endif
  // By default GLib raises SIGTERM when the bus closes the shared session
  // connection (as it does for a message over its size limit): the tray
  // and the single-instance name go, the program stays.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, +[](GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect(bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError* error, gpointer) {
                       std::fprintf(stderr, "qel-desktop: the session bus closed its connection (%s); going on without it\n",
                                    error ? error->message : "no reason given");
                     }),
                     nullptr);
    g_object_unref(bus);  // the shared connection lives on
  }, nullptr);
}

}  // namespace qel::platform
