/*
 * Runs queued functions on two separate GLib pools, both feeding run_job. Keeping them apart lets
 * a task occupy one of the 4 workers while it waits for a blocking job, without that job needing a
 * worker.
 */
#include "platform/runtime/task_runtime.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace qel::platform {

namespace {

constexpr int kWorkers = 4;
constexpr int kBlockingMax = 64;

void run_job(gpointer data, gpointer) {
  // Takes ownership of the copy made when the job was queued, so it is freed even when the job
  // throws.
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
  try {
    (*job)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel-desktop: task failed: %s\n", e.what());
  }
}

GThreadPool* make_pool(int max_threads) {
  GError* error = nullptr;
  GThreadPool* pool = g_thread_pool_new(run_job, nullptr, max_threads, FALSE, &error);
  if (!pool) {
    std::fprintf(stderr, "qel-desktop: cannot start thread pool: %s\n", error ? error->message : "?");
    std::abort();
  }
  return pool;
}

GThreadPool* workers() {
  // Made on first use; initialisation of a local static is thread-safe, so simultaneous first
  // callers share one pool.
  static GThreadPool* pool = make_pool(kWorkers);
  return pool;
}

GThreadPool* blocking_pool() {
  static GThreadPool* pool = make_pool(kBlockingMax);
  return pool;
}

}  // namespace

void spawn_task(std::function<void()> job) {
  g_thread_pool_push(workers(), new std::function<void()>(std::move(job)), nullptr);
}

void spawn_blocking(std::function<void()> job) {
  g_thread_pool_push(blocking_pool(), new std::function<void()>(std::move(job)), nullptr);
}

}  // namespace qel::platform
