#include "platform/bench/bench_hooks.h"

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
                           if (s->committed && !s->done) {
                             s->done = true;
                             std::printf("first-paint-ms %.1f\n", ms_since_process_start());
                             std::fflush(stdout);
                           }
                           return FALSE;
                         }),
                         state);
  if (g_getenv("QEL_TRACE_DRAWN_AREA")) {
    // Area the view redraws, in pixels a second, with the number of draws.
    static double area = 0;
    static long draws = 0;
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                             cairo_rectangle_list_t* rects = cairo_copy_clip_rectangle_list(cr);
                             if (rects->status == CAIRO_STATUS_SUCCESS)
                               for (int i = 0; i < rects->num_rectangles; ++i)
                                 area += rects->rectangles[i].width * rects->rectangles[i].height;
                             cairo_rectangle_list_destroy(rects);
                             draws++;
                             return FALSE;
                           }),
                           nullptr);
    g_timeout_add(1000, +[](gpointer) -> gboolean {
      std::printf("drawn-area %.0f px in %ld draws\n", area, draws);
      std::fflush(stdout);
      area = 0;
      draws = 0;
      return G_SOURCE_CONTINUE;
    }, nullptr);
  }
  if (!g_getenv("QEL_TRACE_MAP_LAND")) return;
  // Asks the page every 20 ms for the mark; the page's clock counts from
  // its time origin (wall clock), turned here into time since start.
  static bool land_printed = false;
  g_timeout_add(20, +[](gpointer data) -> gboolean {
    if (land_printed) return G_SOURCE_REMOVE;
    auto* v = static_cast<WebKitWebView*>(data);
    webkit_web_view_evaluate_javascript(
        v,
        "(() => { if (!performance.getEntriesByName('map-land')[0]) return '';"
        " const now = Date.now(), at = (t) => (now - (performance.timeOrigin + t)).toFixed(1);"
        " const n = performance.getEntriesByType('navigation')[0] || {};"
        " const out = [['response', n.responseEnd], ['dom-interactive', n.domInteractive]];"
        " for (const m of performance.getEntriesByType('mark')) out.push([m.name, m.startTime]);"
        " return out.filter((e) => e[1] > 0).map((e) => e[0] + ' ' + at(e[1])).join(' '); })()",
        -1, nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer) {
          g_autoptr(JSCValue) value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
          if (land_printed || !value || !jsc_value_is_string(value)) return;
          g_autofree char* text = jsc_value_to_string(value);
          if (!text || !*text) return;
          land_printed = true;
          // "name ago name ago ...": each point as time since start.
          double now = ms_since_process_start();
          std::istringstream in(text);
          std::string name, ago, timeline;
          while (in >> name >> ago) {
            char point[96];
            std::snprintf(point, sizeof point, " %s %.1f", name.c_str(), now - std::atof(ago.c_str()));
            timeline += point;
            if (name == "map-land") std::printf("map-land-ms %.1f\n", now - std::atof(ago.c_str()));
          }
          std::printf("page-timeline-ms%s\n", timeline.c_str());
          std::fflush(stdout);
        },
        nullptr);
    return G_SOURCE_CONTINUE;
  }, view);
}

namespace {

struct BridgeBench {
  long calls = 0;          // timed calls
  long batch = 0;          // calls per batch
  long warmup_batches = 0; // untimed batches before them
  // Taking turns with another program on the same CPU: wall-clock start of
  // slot 0 (ms since the epoch), slot length, this program's slot and how
  // many programs take turns. Without a start, the calls begin 8 s after the
  // load, one batch right after the other.
  double turns_at_ms = 0;
  long slot_ms = 0;
  long slot = 0;
  long programs = 1;

  long timed_batches() const { return (calls + batch - 1) / batch; }
};

long env_long(const char* name, long fallback) {
  const char* v = g_getenv(name);
  return v ? std::atol(v) : fallback;
}

const BridgeBench& bridge_bench() {
  static const BridgeBench bench = [] {
    BridgeBench b;
    b.calls = std::max(0L, env_long("QEL_BENCH_BRIDGE", 0));
    b.batch = std::max(1L, env_long("QEL_BENCH_BATCH", 500));
    long warmup = std::max(0L, env_long("QEL_BENCH_WARMUP", 2000));
    b.warmup_batches = (warmup + b.batch - 1) / b.batch;
    if (const char* at = g_getenv("QEL_BENCH_TURNS_AT_MS")) b.turns_at_ms = std::atof(at);
    b.slot_ms = std::max(1L, env_long("QEL_BENCH_SLOT_MS", 400));
    b.programs = std::max(1L, env_long("QEL_BENCH_PROGRAMS", 2));
    b.slot = std::clamp(env_long("QEL_BENCH_SLOT", 0), 0L, b.programs - 1);
    return b;
  }();
  return bench;
}

}  // namespace

std::string bridge_bench_script() {
  // The page's clock is too coarse for this; the native side times the gaps
  // between consecutive calls (each call starts when the previous answer
  // arrived, so a gap is one full round trip). The calls come in batches:
  // one call that ends the wait before the batch, then `batch` more. The
  // first batches are not timed: they run until the script engine has
  // compiled the calls' path in its last tier (which takes a few thousand
  // calls), so that the figures are those of a program that has been
  // running a while rather than of its compiler.
  //
  // Alone, it starts 8 s after the load, once start-up work (the app's first
  // loads, its frame-time test) is over, so that it times the bridge alone.
  // Taking turns, batch r runs in this program's slot of round r: a machine
  // that gets slower or faster over the run then weighs on both programs
  // alike.
  const BridgeBench& b = bridge_bench();
  std::string at = b.turns_at_ms > 0 ? std::to_string(static_cast<long long>(b.turns_at_ms)) : "0";
  return "(async (calls, call) => {"
         " const batch = " + std::to_string(b.batch) + ", warm = " + std::to_string(b.warmup_batches) +
         ", at = " + at + ", slotMs = " + std::to_string(b.slot_ms) + ", slot = " + std::to_string(b.slot) +
         ", programs = " + std::to_string(b.programs) + ";"
         " const sleep = (ms) => new Promise((r) => setTimeout(r, Math.max(0, ms)));"
         " const turn = (round) => at > 0 ? sleep(at + (round * programs + slot) * slotMs - Date.now()) : sleep(round === 0 ? 8000 : 0);"
         " for (let round = 0, done = 0; done < calls; round++) {"
         "   await turn(round);"
         "   const n = round < warm ? batch : Math.min(batch, calls - done);"
         "   for (let i = 0; i <= n; i++) await call();"
         "   if (round >= warm) done += n; } })";
}

bool is_bridge_bench_call(std::string_view name) {
  return bridge_bench().calls > 0 && name == kBridgeBenchCommand;
}

void note_bridge_message() {
  const BridgeBench& b = bridge_bench();
  if (b.calls <= 0) return;
  static std::vector<gint64> arrivals;
  const long untimed = b.warmup_batches * (b.batch + 1);
  arrivals.push_back(g_get_monotonic_time());
  if (static_cast<long>(arrivals.size()) != untimed + b.timed_batches() + b.calls) return;
  // Gaps within a batch only: its first call ends a wait.
  std::vector<double> gaps;
  auto first = static_cast<size_t>(untimed);
  for (long j = 0; j < b.timed_batches(); ++j) {
    auto n = static_cast<size_t>(std::min(b.batch, b.calls - j * b.batch));
    for (size_t i = first + 1; i <= first + n; ++i) gaps.push_back((arrivals[i] - arrivals[i - 1]) / 1000.0);
    first += n + 1;
  }
  std::sort(gaps.begin(), gaps.end());
  std::printf("bridge-rtt-ms median %.4f p99 %.4f\n", gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100]);
  std::fflush(stdout);
}

void install_bridge_bench(WebKitWebView* view) {
  const char* calls = g_getenv("QEL_BENCH_BRIDGE");
  if (!calls) return;
  g_object_set_data_full(G_OBJECT(view), "qel-bench-calls", g_strdup(calls), g_free);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* n = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "qel-bench-calls"));
                     std::string script = bridge_bench_script() + "(" + std::to_string(atoi(n)) +
                                          ", () => window.__QEL__.invoke('" + std::string(kBridgeBenchCommand) +
                                          "', {}))";
                     webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr);
                   }),
                   nullptr);
}

}  // namespace qel::platform
