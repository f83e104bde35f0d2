#pragma once
// The C library keeps the pages of memory freed in the middle of its heap
// until it is told to give them back. Start-up (the page's first layout and
// drawing in the web process, the window's in this one) frees several MiB
// that way, and nothing would give them back for the life of the process.

namespace qel::platform {

// From 15 s after the call, and then once a minute, hands the heap's free
// pages back to the system. Runs on the calling thread's default main
// context; call once per process.
void start_heap_trimming();

}  // namespace qel::platform
