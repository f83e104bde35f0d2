/*
 * Wraps pthread_create so that a name and stack size can be chosen. Both public functions go
 * through start_thread, which hands a heap-allocated Start to thread_main; one detaches the
 * thread, the other joins it.
 */
#include "platform/runtime/thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace qel::platform {

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

[[noreturn]] void stop(const char* message, int error) {
  std::fprintf(stderr, "%s: %s\n", message, std::strerror(error));
  std::fflush(stderr);
  std::abort();
}

void* thread_main(void* data) {
  std::unique_ptr<Start> start(static_cast<Start*>(data));
  // Linux allows 16 bytes including the final null and rejects a longer name outright, so it is
  // cut to 15.
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

pthread_t start_thread(const ThreadOptions& options, std::function<void()> body, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size) pthread_attr_setstacksize(&attr, options.stack_size);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // On the heap because a detached thread can outlive this call. thread_main frees it, except when
  // creation fails and it never runs.
  auto* start = new Start{options.name ? options.name : "", std::move(body)};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    stop(options.failure, rc);
  }
  return thread;
}

}  // namespace

void start_detached_thread(const ThreadOptions& options, std::function<void()> body) {
  start_thread(options, std::move(body), true);
}

void run_on_own_thread(const ThreadOptions& options, std::function<void()> body) {
  pthread_t thread = start_thread(options, std::move(body), false);
  if (int rc = pthread_join(thread, nullptr); rc != 0) stop("joining a thread failed", rc);
}

}  // namespace qel::platform
