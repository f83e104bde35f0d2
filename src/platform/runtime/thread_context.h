#pragma once
// A main context of the calling thread's own, made the thread default for
// the life of the object, so that a blocking job's GIO events are dispatched
// on its own thread and never on the UI thread.
#include <glib.h>

namespace qel::platform {

class ThreadMainContext {
 public:
  ThreadMainContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ThreadMainContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ThreadMainContext(const ThreadMainContext&) = delete;
  ThreadMainContext& operator=(const ThreadMainContext&) = delete;

 private:
  GMainContext* context_;
};

}  // namespace qel::platform
