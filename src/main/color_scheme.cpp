/*
 * Reads the desktop's colour scheme once, on request. The command hands the blocking work to
 * run_blocking; there a private main context is set up, a session-bus connection opened, the
 * portal asked, and the connection closed again before the result goes back. Whatever goes wrong
 * on the way ends as an empty result, which the page receives as null and not as a rejection.
 */
#include "main/color_scheme.h"
#include "main/session_bus.h"
#include "platform/runtime/thread_context.h"

#include "main/commands.h"
#include "platform/runtime/task_runtime.h"

#include <exception>

namespace qel {

namespace {

// Closing comes before the unref because it needs a live object; a failed close is ignored.
void close_connection(GDBusConnection* connection) {
  if (!connection) return;
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

std::optional<std::string> read_with_private_context(std::chrono::milliseconds timeout) {
  GDBusConnection* connection = open_session_bus(timeout);
  if (!connection) return std::nullopt;

  auto call = [&](const char* method, GError** error) {
    // No reply type is demanded here, so the shape is checked below. The timeout holds for one
    // call, and the two methods together can take longer.
    return g_dbus_connection_call_sync(connection, kPortalName, kPortalPath, kPortalSettings, method,
                                       g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, error);
  };

  GError* error = nullptr;
  GVariant* reply = call("ReadOne", &error);
  if (!reply) {
    // An older portal has only Read. A portal that did not answer at all
    // will not answer Read either: don't wait twice.
    bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    // A GError pointer has to be null again before it is passed to another call.
    g_clear_error(&error);
    if (!timed_out) reply = call("Read", &error);
    g_clear_error(&error);
  }

  std::optional<std::string> scheme;
  if (reply) {
    // Read wraps the value in one more variant than ReadOne. Both replies still have the type (v),
    // and color_scheme_from_value unwraps the rest: a 1 inside two variants gives "dark".
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) {
      GVariant* value = g_variant_get_child_value(reply, 0);
      scheme = color_scheme_from_value(value);
      g_variant_unref(value);
    }
    g_variant_unref(reply);
  }
  close_connection(connection);
  return scheme;
}

}  // namespace

std::optional<std::string> read_color_scheme(std::chrono::milliseconds timeout) {
  // A context of our own, so that the pool thread's default one is untouched.
  platform::ThreadMainContext context;
  return read_with_private_context(timeout);
}

void os_color_scheme_command(const CommandCall& call) {
  std::optional<std::string> scheme;
  try {
    scheme = platform::run_blocking([] { return read_color_scheme(); });
  } catch (...) {
    scheme.reset();
  }
  if (scheme) call.resolve(*scheme);
  else call.resolve(nullptr);
}

}  // namespace qel
