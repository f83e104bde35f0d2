#pragma once
// The asynchronous runtime: a few worker threads for command tasks and an
// elastic blocking pool for work that waits (processes, D-Bus, files).
#include <functional>
#include <future>
#include <type_traits>

namespace qel::platform {

// Starts `job` on a worker thread. The runtime is created on first use.
void spawn_task(std::function<void()> job);

// Queues `job` on the blocking pool.
void spawn_blocking(std::function<void()> job);

// From a task: runs `fn` on the blocking pool and waits for its result
// (exceptions are carried over).
template <typename F>
auto run_blocking(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = job->get_future();
  spawn_blocking([job] { (*job)(); });
  return result.get();
}

}  // namespace qel::platform
