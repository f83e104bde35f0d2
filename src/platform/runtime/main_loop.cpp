#include "platform/runtime/main_loop.h"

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

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_on_main(std::function<void()> fn) {
  // Only the thread that runs the main loop may call at once; every other
  // thread queues, even while nobody runs the loop yet.
  if (on_main_thread()) {
    fn();
    return;
  }
  queue_on_main(std::move(fn));
}

void queue_on_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace qel::platform
