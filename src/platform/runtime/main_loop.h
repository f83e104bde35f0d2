#pragma once
// Hands work to the GUI thread. Everything that touches GTK or WebKit goes through here.
#include <functional>

namespace qel::platform {

// True on the thread that runs the main loop.
bool on_main_thread();

// Runs `fn` on the main loop: at once when called from the thread that
// runs it, otherwise queued.
void run_on_main(std::function<void()> fn);

// Always queued, even on the main thread (use to leave the current stack).
void queue_on_main(std::function<void()> fn);

}  // namespace qel::platform
