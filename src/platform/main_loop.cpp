/*
 * Runs closures on GLib's default main context. Both functions move the closure to the heap, where
 * run_once calls it and destroy frees it afterwards.
 */
#include "platform/main_loop.h"

#include <glib.h>

namespace qel::platform {

namespace {

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// Calls fn before returning if this thread already owns the main context; queue_on_main leaves it
// to a later turn of the loop.
void run_on_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

void queue_on_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace qel::platform
