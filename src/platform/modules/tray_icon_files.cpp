#include "platform/modules/tray_icon_files.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qel::platform {

std::string TrayIconFiles::default_dir() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string base = runtime && *runtime && g_path_is_absolute(runtime) ? runtime : g_get_tmp_dir();
  return base + "/qel-desktop-" + std::to_string(getpid());
}

std::string TrayIconFiles::write(GdkPixbuf* image) {
  if (!image) throw std::runtime_error("no tray icon image");
  if (g_mkdir_with_parents(dir_.c_str(), 0700) != 0)
    throw std::runtime_error("cannot create " + dir_ + ": " + std::strerror(errno));
  std::string name = "qel-tray-" + std::to_string(next_++);
  std::string path = dir_ + "/" + name + ".png";
  GError* error = nullptr;
  if (!gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_unlink(path.c_str());
    throw std::runtime_error("cannot write the tray icon " + path + ": " + message);
  }
  if (!current_.empty()) g_unlink(current_.c_str());
  current_ = path;
  return name;
}

std::string TrayIconFiles::move_to(std::string dir, GdkPixbuf* current) {
  if (!g_path_is_absolute(dir.c_str())) throw std::runtime_error("the tray's temporary directory must be an absolute path");
  TrayIconFiles fresh(dir);
  fresh.next_ = next_;  // names never repeat: the host caches icons by name
  std::string name = current ? fresh.write(current) : std::string();
  remove_all();
  dir_ = std::move(fresh.dir_);
  current_ = std::move(fresh.current_);
  fresh.current_.clear();
  next_ = fresh.next_;
  return name;
}

void TrayIconFiles::remove_all() {
  if (!current_.empty()) g_unlink(current_.c_str());
  current_.clear();
  g_rmdir(dir_.c_str());  // only when empty: never someone else's files
}

}  // namespace qel::platform
