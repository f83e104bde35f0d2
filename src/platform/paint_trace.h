#pragma once
// Test builds only: prints "first-paint-ms <n>" (time since the process
// started) on the first draw of a web view after its page committed, when
// QEL_TRACE_FIRST_PAINT is set. Used by the start-up benchmark.
#include <webkit2/webkit2.h>

namespace qel::platform {

void trace_first_paint(WebKitWebView* view);
// Milliseconds since this process started (from /proc/self/stat).
double ms_since_process_start();

}  // namespace qel::platform
