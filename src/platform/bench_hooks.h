#pragma once
// Test builds only, for the benchmarks in bench/:
// - QEL_TRACE_FIRST_PAINT: prints "first-paint-ms <n>" (time since the process
//   started) on the first draw of a web view after its page committed;
// - QEL_BENCH_BRIDGE=<n>: once the page has loaded, makes <n> no-op bridge
//   calls one after the other and prints "bridge-rtt-ms median <m> p99 <p>"
//   (after 200 warm-up calls).
#include <webkit2/webkit2.h>

namespace qel::platform {

void trace_first_paint(WebKitWebView* view);
void install_bridge_bench(WebKitWebView* view);
// The page script that times `calls` round trips of `call_expression` (a
// promise) and logs the figures.
const char* bridge_bench_script();
// Called for every bridge message; prints the figures after the last one.
void note_bridge_message();
// Milliseconds since this process started (from /proc/self/stat).
double ms_since_process_start();

}  // namespace qel::platform
