#pragma once
// Path arithmetic for the page's "path" module (POSIX paths, as text; nothing
// here touches the file system except `resolve`, which reads the working
// directory) and the XDG base and user directories.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform::paths {

// Collapses "//", "." and ".." (".." above the root stays at the root; a
// relative path keeps its leading ".."). "" normalises to ".".
std::string normalize(std::string_view path);
// Joins the parts with "/" and normalises; an absolute part restarts the path.
std::string join(const std::vector<std::string>& parts);
// Joins onto the working directory (or the last absolute part) and normalises.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
bool is_absolute(std::string_view path);
// The last component ("" for "/"); `ext`, when it ends the name and is not all
// of it, is cut off.
std::string basename(std::string_view path, std::string_view ext = {});
// Everything before the last component: "/" for "/a", "." for "a".
std::string dirname(std::string_view path);
// The extension of the last component without the dot; "" when there is none
// (".bashrc" has none).
std::string extname(std::string_view path);

// The directories the page may ask for, by number.
enum class BaseDirectory : int {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

// The directory for `which`, or nullopt when the desktop has none (an unset
// XDG user directory, no runtime directory, no resource directory).
std::optional<std::string> base_directory(int which, std::string_view identifier);

}  // namespace qel::platform::paths
