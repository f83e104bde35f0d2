/*
 * Measures start-up by printing one line when a web view first draws its page. Two signal handlers
 * share a small state per view: the load handler marks the commit, and the draw handler prints
 * once after it. The time comes from the kernel's record of the process start.
 */
#include "platform/paint_trace.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace qel::platform {

double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The process name in parentheses may itself hold spaces or parentheses, so fields are counted
  // from the last one. What follows starts at field 3, and field 22 is the start time in clock
  // ticks since boot.
  auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  double now_ms = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
  // With 100 ticks a second, a start at tick 12345 is 123450 ms after boot; at 123700 ms the
  // result is 250.
  return now_ms - start_ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void trace_first_paint(WebKitWebView* view) {
  if (!g_getenv("QEL_TRACE_FIRST_PAINT")) return;
  struct State {
    bool committed = false;
    bool done = false;
  };
  auto* state = new State();
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<State*>(data)->committed = true;
                   }),
                   state);
  // Connected after the default handler, so the view has drawn by the time this runs. Draws before
  // the commit are not counted.
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           auto* s = static_cast<State*>(data);
                           if (s->committed && !s->done) {
                             s->done = true;
                             std::printf("first-paint-ms %.1f\n", ms_since_process_start());
                             // Output to a pipe is buffered in blocks; the flush lets a reader see
                             // the line at once.
                             std::fflush(stdout);
                           }
                           return FALSE;
                         }),
                         state);
}

}  // namespace qel::platform
