/*
 * Names the per-process directory and clears out those whose process has gone.
 * remove_stale_runtime_dirs lists the base directory, takes a pid from each matching name, skips
 * its own and running ones, and passes the rest to sweep. Deletion works relative to open
 * directory descriptors, so it does not depend on a path being resolved again.
 */
#include "platform/runtime/runtime_dirs.h"

#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace qel::platform {

namespace {

constexpr std::string_view kDirPrefix = "qel-desktop-";

std::optional<long> pid_of(std::string_view name) {
  if (!name.starts_with(kDirPrefix)) return std::nullopt;
  std::string_view digits = name.substr(kDirPrefix.size());
  // runtime_dir_for never writes leading zeros, so "qel-desktop-042" is not one of ours. Refusing
  // "0" also matters because kill with pid 0 addresses the whole process group.
  if (digits.empty() || digits.size() > 10 || digits.front() == '0') return std::nullopt;
  long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Only a process that is certainly gone: one we may not signal still runs.
bool process_gone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// "qel-tray-<n>.png", the only files the program writes there.
bool is_tray_icon_file(std::string_view name) {
  constexpr std::string_view kPrefix = "qel-tray-", kSuffix = ".png";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

// Removes our files from the directory `name` inside `base_fd`, then the
// directory itself when nothing else is left in it.
bool sweep(int base_fd, const char* name) {
  // O_NOFOLLOW makes the open fail on a symbolic link, which keeps the sweep inside the base
  // directory.
  int fd = openat(base_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The owner is read from the open descriptor, so it belongs to the very directory that is swept
  // below.
  if (fstat(fd, &st) != 0 || st.st_uid != getuid()) {
    close(fd);
    return false;
  }
  DIR* dir = fdopendir(fd);  // takes the descriptor
  if (!dir) {
    close(fd);
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    if (!is_tray_icon_file(entry->d_name)) continue;
    // A link or folder with a tray icon's name is left alone, and the directory then stays because
    // it is not empty.
    struct stat file {};
    if (fstatat(dirfd(dir), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode))
      unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
  return unlinkat(base_fd, name, AT_REMOVEDIR) == 0;  // fails, harmlessly, when not empty
}

}  // namespace

std::string runtime_dir_base() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls back to the temporary directory.
  return runtime && *runtime && g_path_is_absolute(runtime) ? runtime : g_get_tmp_dir();
}

std::string runtime_dir_for(long pid) { return runtime_dir_base() + "/" + std::string(kDirPrefix) + std::to_string(pid); }

int remove_stale_runtime_dirs(const std::string& base) {
  int base_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return 0;
  DIR* dir = fdopendir(base_fd);
  if (!dir) {
    close(base_fd);
    return 0;
  }
  int removed = 0;
  const long self = static_cast<long>(getpid());
  while (dirent* entry = readdir(dir)) {
    auto pid = pid_of(entry->d_name);
    // A reused pid counts as running, so its directory is kept until a later call finds that
    // process gone.
    if (!pid || *pid == self || !process_gone(*pid)) continue;
    if (sweep(dirfd(dir), entry->d_name)) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace qel::platform
