#pragma once
// Keeps a window usable when its page's web process ends unexpectedly: the
// page is loaded anew (it rebuilds its state as at start-up); while it is
// down, the window has the desktop's own frame and the tray offers a native
// Quit. When the process dies again and again (kMaxPageCrashes within
// kPageCrashWindow), the program shows an error dialog and ends with
// kPageCrashExitCode.
#include "platform/bridge/config.h"

#include <cstdint>
#include <deque>

namespace qel::platform {

class App;
struct WindowHandle;

inline constexpr int kMaxPageCrashes = 3;
inline constexpr int64_t kPageCrashWindowUs = 60'000'000;  // a minute
inline constexpr int kPageCrashExitCode = 1;

// Counts unexpected ends within a sliding time window.
class CrashCounter {
 public:
  // Notes one at `now_us`; true when that makes kMaxPageCrashes within the window.
  bool note(int64_t now_us);

 private:
  std::deque<int64_t> times_;
};

// Main thread; once per window, after its web view exists.
void watch_page_process(App& app, WindowHandle& handle, const WindowConfig& config);

}  // namespace qel::platform
