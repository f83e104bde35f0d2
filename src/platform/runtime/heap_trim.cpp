#include "platform/runtime/heap_trim.h"

#include <glib.h>
#include <malloc.h>

namespace qel::platform {

namespace {

constexpr unsigned kFirstTrimSeconds = 15;
constexpr unsigned kTrimPeriodSeconds = 60;

// A trim walks the heap's free lists: well under a millisecond for the few
// MiB these processes hold.
gboolean trim_heap(gpointer) {
  malloc_trim(0);
  return G_SOURCE_CONTINUE;
}

gboolean first_trim(gpointer) {
  trim_heap(nullptr);
  g_timeout_add_seconds_full(G_PRIORITY_LOW, kTrimPeriodSeconds, trim_heap, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void start_heap_trimming() {
  g_timeout_add_seconds_full(G_PRIORITY_LOW, kFirstTrimSeconds, first_trim, nullptr, nullptr);
}

}  // namespace qel::platform
