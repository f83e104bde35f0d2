#pragma once
// The tray's icon images as PNG files in a private directory: the tray host
// reads icons by name from a theme path, and caches them by name, so every
// image gets a new name and the previous file is removed.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

namespace qel::platform {

class TrayIconFiles {
 public:
  // The program's runtime directory: $XDG_RUNTIME_DIR/qel-desktop-<pid>, else
  // the same under the temporary directory.
  static std::string default_dir();

  // Icons go to `root` (the program's runtime directory) and, once moved, to
  // a directory inside it; nowhere else.
  explicit TrayIconFiles(std::string root);
  ~TrayIconFiles() { remove_all(); }
  TrayIconFiles(const TrayIconFiles&) = delete;
  TrayIconFiles& operator=(const TrayIconFiles&) = delete;

  const std::string& dir() const { return dir_; }
  // Writes the image as "<dir>/<name>.png" (making the missing directories,
  // mode 0700) and returns the icon name; the previous file is removed.
  // Throws with the system's text when the file cannot be written.
  std::string write(GdkPixbuf* image);
  // Moves to `dir`, the root or a directory inside it; the current icon is
  // written there anew and the old file removed. Throws, changing nothing,
  // for a relative path or one outside the root.
  std::string move_to(std::string dir, GdkPixbuf* current);
  // Removes the current file and, when empty, the directories made here;
  // never anything else. Safe to call from any thread, more than once.
  void remove_all();

 private:
  void make_dir();
  void remove_empty_dirs();

  std::string root_;
  std::string dir_;
  std::string current_;                // full path of the file now shown, or empty
  std::vector<std::string> created_;  // directories made here and not yet removed
  unsigned next_ = 0;
};

}  // namespace qel::platform
