#pragma once
// Threads of the program's own, for the few jobs that are neither a task nor
// blocking work (the runtime's pools are for those).
#include <cstddef>
#include <functional>

namespace qel::platform {

struct ThreadOptions {
  // Shown by the system (15 bytes at most are kept); unnamed when null.
  const char* name = nullptr;
  // Bytes; 0 keeps the system's default.
  std::size_t stack_size = 0;
  // The message the program stops with, followed by the system's error,
  // when the thread cannot be made.
  const char* failure = "failed to spawn thread";
};

// Starts `body` on a new thread that nobody joins. Stops the program when
// the thread cannot be made.
void start_detached_thread(const ThreadOptions& options, std::function<void()> body);

// Runs `body` on a new thread and waits until it has ended. Stops the
// program when the thread cannot be made or joined.
void run_on_own_thread(const ThreadOptions& options, std::function<void()> body);

}  // namespace qel::platform
