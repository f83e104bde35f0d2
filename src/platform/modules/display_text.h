#pragma once
// Texts from outside (the daemon, through the page) that the desktop shows
// natively: tray tooltip and title, menu labels, window titles. However long
// they arrive, what reaches GTK, the X server and the bus is short.
#include <cstddef>
#include <string>
#include <string_view>

namespace qel::platform {

// Characters (not bytes) a native text keeps, the ellipsis included.
inline constexpr size_t kDisplayTextLimit = 256;

// `text` as valid UTF-8; when longer than `limit` characters, its first
// `limit - 1` characters and "…".
std::string display_text(std::string_view text, size_t limit = kDisplayTextLimit);

}  // namespace qel::platform
