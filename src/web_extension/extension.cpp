// Loaded by WebKit into the page's web process (the program points the web
// context at the directory this module is installed in). It only keeps the
// web process's C heap from holding what the page's start-up freed.
#include "platform/runtime/heap_trim.h"

#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  qel::platform::start_heap_trimming();
}
