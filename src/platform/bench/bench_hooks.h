#pragma once
// Test builds only, for the benchmarks in bench/:
// - QEL_TRACE_FIRST_PAINT: prints "first-paint-ms <n>" (time since the process
//   started) on the first draw of a web view after its page committed;
// - QEL_BENCH_BRIDGE=<n>: once the page has loaded, makes <n> no-op bridge
//   calls one after the other, in batches of QEL_BENCH_BATCH (500) after
//   QEL_BENCH_WARMUP (2,000) untimed ones, and prints
//   "bridge-rtt-ms median <m> p99 <p>". QEL_BENCH_TURNS_AT_MS=<wall-clock ms>
//   with QEL_BENCH_SLOT_MS, QEL_BENCH_SLOT and QEL_BENCH_PROGRAMS runs the
//   batches in time slots taken in turn with other programs;
// - QEL_TRACE_MAP_LAND (with QEL_TRACE_FIRST_PAINT): after the first paint,
//   prints "map-land-ms <n>" (time since the process started) once the page
//   has set the performance mark "map-land".
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace qel::platform {

void trace_first_paint(WebKitWebView* view);
void install_bridge_bench(WebKitWebView* view);
// The page script that times `calls` round trips of `call` (a function that
// gives a promise); applied to (calls, call).
std::string bridge_bench_script();
// The no-op command the app's round trips are timed with; the app never
// calls it otherwise.
inline constexpr std::string_view kBridgeBenchCommand = "plugin:window|is_visible";
// Whether a bridge call of the app is one of the benchmark's.
bool is_bridge_bench_call(std::string_view name);
// Called for every timed message; prints the figures after the last one.
void note_bridge_message();
// Milliseconds since this process started (from /proc/self/stat).
double ms_since_process_start();

}  // namespace qel::platform
