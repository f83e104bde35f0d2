#pragma once
// The unread count on the program's launcher icon: a broadcast of the
// com.canonical.Unity.LauncherEntry Update signal on the session bus.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qel {

inline constexpr const char* kLauncherEntryPath = "/com/qel/desktop";
inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";

// The desktop file the badge belongs to: com.qel.desktop.desktop inside
// Flatpak (recognised by `flatpak_info` existing), else "<package>.desktop".
std::string launcher_desktop_id(const std::string& package, const char* flatpak_info = "/.flatpak-info");

// Blocking: sends Update("application://<desktop id>", {"count": x, "count-visible": b})
// on the one badge connection, opening it first when there is none yet. The
// reason when nothing was sent. Calls go out one at a time.
std::optional<std::string> emit_launcher_badge(const std::string& package, uint32_t count);

namespace testing {
// Runs inside the badge lock of every later update; lets tests make an
// update fail there.
void set_badge_fault(std::function<void()> fault);
}  // namespace testing

}  // namespace qel
