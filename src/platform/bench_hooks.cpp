/*
 * Measures start-up and bridge speed for benchmarks, switched on by environment variables and
 * reported on stdout. One path watches a web view's load and draw signals for the first paint. The
 * other has the loaded page make calls one after another, while note_bridge_message stamps each
 * arrival and prints the figures once the expected count is reached.
 */
#include "platform/bench_hooks.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <cstdlib>
#include <vector>
#include <string>

namespace qel::platform {

double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The program name in parentheses may itself hold spaces or ')', so fields are counted from the
  // last ')'. Skipping two characters makes the first word read field 3; field 22 is the start
  // time in clock ticks since boot.
  auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  timespec boot{};
  // This clock also counts time spent suspended, as the start ticks do. At 100 ticks a second,
  // 12345 ticks are 123450 ms, so a clock at 123700 ms gives 250.
  clock_gettime(CLOCK_BOOTTIME, &boot);
  double now_ms = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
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
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           auto* s = static_cast<State*>(data);
                           // Draws before the commit do not count, and done keeps later ones from
                           // printing again.
                           if (s->committed && !s->done) {
                             s->done = true;
                             std::printf("first-paint-ms %.1f\n", ms_since_process_start());
                             std::fflush(stdout);
                           }
                           return FALSE;
                         }),
                         state);
}

const char* bridge_bench_script() {
  // The page's clock is too coarse for this; the native side times the gaps
  // between consecutive calls (each call starts when the previous answer
  // arrived, so a gap is one full round trip).
  // It starts 8 s after the load, once start-up work (the app's first loads,
  // its frame-time test) is over, so that it times the bridge alone.
  return "(async (calls, call) => { await new Promise((r) => setTimeout(r, 8000));"
         " for (let i = 0; i < calls + 201; i++) await call(); })";
}

void note_bridge_message() {
  static const long calls = [] {
    const char* n = g_getenv("QEL_BENCH_BRIDGE");
    return n ? std::atol(n) : 0L;
  }();
  if (calls <= 0) return;
  static std::vector<gint64> arrivals;
  arrivals.push_back(g_get_monotonic_time());
  // With 1000 calls this passes at arrival 1201 only. The 201 must match the script's loop and the
  // first index below.
  if (static_cast<long>(arrivals.size()) != calls + 201) return;
  std::vector<double> gaps;
  // Starting at index 201 leaves out the first 200 gaps as warm-up. 1000 calls give 1000 gaps,
  // with the median at index 500 and p99 at 990.
  for (size_t i = 201; i < arrivals.size(); ++i) gaps.push_back((arrivals[i] - arrivals[i - 1]) / 1000.0);
  std::sort(gaps.begin(), gaps.end());
  std::printf("bridge-rtt-ms median %.4f p99 %.4f\n", gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100]);
  std::fflush(stdout);
}

void install_bridge_bench(WebKitWebView* view) {
  const char* calls = g_getenv("QEL_BENCH_BRIDGE");
  if (!calls) return;
  // The view owns this copy, so the handler can read it whenever a load finishes.
  g_object_set_data_full(G_OBJECT(view), "qel-bench-calls", g_strdup(calls), g_free);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* n = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "qel-bench-calls"));
                     std::string script = std::string(bridge_bench_script()) + "(" + std::to_string(atoi(n)) +
                                          ", () => window.__QEL__.invoke('plugin:window|is_visible', {}))";
                     webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr);
                   }),
                   nullptr);
}

}  // namespace qel::platform
