#pragma once
// Opening URLs and files with the desktop's handlers. Every program is
// started from an argument vector, never through a shell.
#include <optional>
#include <string>
#include <vector>

namespace qel::platform {

// Starts the desktop's URL launcher (xdg-open, else gio open) detached with
// `url` as its one argument. An address holding a control character is
// refused. nullopt on success, else the error text.
std::optional<std::string> open_url_with_desktop(const std::string& url);

// Shows the files in the desktop's file manager (org.freedesktop.FileManager1
// ShowItems, else the desktop portal's OpenDirectory on the first file's
// folder). Every path must be absolute and exist. Blocks on the session bus:
// call it on the blocking pool. nullopt on success, else the error text.
std::optional<std::string> reveal_items_in_dir(const std::vector<std::string>& paths);

// Starts `argv` detached (looked up on PATH, stdin/stdout/stderr on
// /dev/null). nullopt on success, else the error text.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace qel::platform
