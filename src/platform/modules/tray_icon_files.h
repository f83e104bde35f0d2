#pragma once
// The tray's icon images as PNG files in a private directory: the tray host
// reads icons by name from a theme path, and caches them by name, so every
// image gets a new name and the previous file is removed.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace qel::platform {

class TrayIconFiles {
 public:
  // The default directory: $XDG_RUNTIME_DIR/qel-desktop-<pid>, else the same
  // under the temporary directory.
  static std::string default_dir();

  explicit TrayIconFiles(std::string dir) : dir_(std::move(dir)) {}
  ~TrayIconFiles() { remove_all(); }
  TrayIconFiles(const TrayIconFiles&) = delete;
  TrayIconFiles& operator=(const TrayIconFiles&) = delete;

  const std::string& dir() const { return dir_; }
  // Writes the image as "<dir>/<name>.png" (making the directory, mode 0700)
  // and returns the icon name; the previous file is removed. Throws with the
  // system's text when the file cannot be written.
  std::string write(GdkPixbuf* image);
  // Moves to another directory; the current icon is written there anew and
  // the old directory is cleaned up. Throws for a relative path.
  std::string move_to(std::string dir, GdkPixbuf* current);
  // Removes the current file and the directory when it is empty. Safe to call
  // from any thread, more than once.
  void remove_all();

 private:
  std::string dir_;
  std::string current_;  // full path of the file now shown, or empty
  unsigned next_ = 0;
};

}  // namespace qel::platform
