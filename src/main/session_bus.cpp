/*
 * Finds the session bus, connects to it within a time limit and, separately, reads a colour scheme
 * out of a variant. open_session_bus takes the address from session_bus_address, starts an
 * asynchronous connect and runs the calling thread's main context until the callback has stored a
 * result.
 */
#include "main/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace qel {

std::optional<std::string> session_bus_address() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (env && *env) return std::string(env);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  // Some characters, such as a comma, have a meaning of their own in a D-Bus address, so the path
  // must be escaped.
  g_autofree char* escaped = g_dbus_address_escape_value(socket.c_str());
  return std::string("unix:path=") + escaped;
}

std::optional<std::string> color_scheme_from_value(GVariant* value) {
  if (!value) return std::nullopt;
  // Taking a reference here lets the loop release each layer alike while the caller's own
  // reference stays untouched. A uint32 1 wrapped in two variants is unwrapped twice and gives
  // "dark".
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<std::string> scheme;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    guint32 n = g_variant_get_uint32(inner);
    if (n == 1) scheme = "dark";
    else if (n == 2) scheme = "light";
  }
  g_variant_unref(inner);
  return scheme;
}

GDBusConnection* open_session_bus(std::chrono::milliseconds timeout, std::string* error) {
  auto address = session_bus_address();
  if (!address) {
    if (error) *error = "no session bus: DBUS_SESSION_BUS_ADDRESS is not set and there is no bus socket";
    return nullptr;
  }
  // GIO delivers the callback to the context that was the thread's default when the call began, so
  // the timer and the loop below must use the same one.
  GMainContext* context = g_main_context_ref_thread_default();
  struct Pending {
    GDBusConnection* connection = nullptr;
    std::string error;
    bool done = false;
  } pending;
  GCancellable* cancellable = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* failure = nullptr;
        p->connection = g_dbus_connection_new_for_address_finish(result, &failure);
        if (failure) p->error = failure->message;
        g_clear_error(&failure);
        p->done = true;
      },
      &pending);
  // A bus that takes our socket but never answers is given up on.
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      timer,
      +[](gpointer c) -> gboolean {
        // Cancelling does not end the wait by itself: it makes the connect finish with an error,
        // and that callback sets done. The function therefore never returns while the callback
        // could still write to its stack.
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancellable, nullptr);
  g_source_attach(timer, context);
  while (!pending.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  if (!pending.connection && g_cancellable_is_cancelled(cancellable)) pending.error = "the session bus did not answer in time";
  g_object_unref(cancellable);
  g_main_context_unref(context);
  // Losing the bus later must not end the whole process.
  if (pending.connection) g_dbus_connection_set_exit_on_close(pending.connection, FALSE);
  else if (error) *error = pending.error.empty() ? "cannot connect to the session bus" : pending.error;
  return pending.connection;
}

}  // namespace qel
