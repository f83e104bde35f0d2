/*
 * Turns each termination signal into a main-loop callback that calls exit(0) on the app, which
 * must outlive these sources.
 */
#include "platform/runtime/quit_signals.h"

#include "platform/bridge/app.h"

#include <glib-unix.h>

#include <csignal>

namespace qel::platform {

void install_quit_signals(App& app) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signal, +[](gpointer data) -> gboolean {
      static_cast<App*>(data)->exit(0);
    }, &app);
}

}  // namespace qel::platform
