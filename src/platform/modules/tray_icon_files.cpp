/*
 * Keeps the tray's current image as a single PNG file and removes what it created. A write makes
 * the missing directories, saves under the next number and only then deletes the previous file. A
 * move does the same through a second, temporary object and then takes over its file, directories
 * and counter. None of the methods locks, so an owner that uses an object from several threads has
 * to serialise the calls, as the tray does with its mutex.
 */
#include "platform/modules/tray_icon_files.h"

#include "platform/runtime/runtime_dirs.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qel::platform {

std::string TrayIconFiles::default_dir() { return runtime_dir_for(getpid()); }

namespace {

// Works on the text alone, so the directory need not exist yet.
std::string canonical(const std::string& path) {
  g_autofree char* c = g_canonicalize_filename(path.c_str(), "/");
  return c;
}

// Both paths must be canonical. The slash test stops a shared prefix from counting: for root
// "/run/a", "/run/a/b" is inside and "/run/ab" is not.
bool is_within(const std::string& dir, const std::string& root) {
  return dir == root || (dir.size() > root.size() && dir.starts_with(root) && (root == "/" || dir[root.size()] == '/'));
}

}  // namespace

TrayIconFiles::TrayIconFiles(std::string root) : root_(canonical(root)), dir_(root_) {}

void TrayIconFiles::make_dir() {
  std::vector<std::string> missing;  // innermost first; nothing above the root
  // For root /r/q and dir_ /r/q/a/b with only /r present, this collects /r/q/a/b, /r/q/a and /r/q;
  // the loop below creates them in reverse.
  for (std::string d = dir_; is_within(d, root_) && !g_file_test(d.c_str(), G_FILE_TEST_EXISTS);) {
    missing.push_back(d);
    g_autofree char* parent = g_path_get_dirname(d.c_str());
    if (d == parent) break;
    d = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A directory that appeared in the meantime is accepted but not recorded, so cleanup leaves it
    // alone.
    if (g_mkdir(it->c_str(), 0700) == 0) created_.push_back(*it);
    else if (errno != EEXIST) throw std::runtime_error("cannot create " + *it + ": " + std::strerror(errno));
  }
}

void TrayIconFiles::remove_empty_dirs() {
  // Innermost first: a directory inside another has the longer path.
  std::sort(created_.begin(), created_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // Removing a directory that still has content fails; its entry stays for a later attempt.
  std::erase_if(created_, [](const std::string& d) { return g_rmdir(d.c_str()) == 0; });
}

std::string TrayIconFiles::write(GdkPixbuf* image) {
  if (!image) throw std::runtime_error("no tray icon image");
  make_dir();
  // The number advances even if the save fails, so no name is used twice.
  std::string name = "qel-tray-" + std::to_string(next_++);
  std::string path = dir_ + "/" + name + ".png";
  GError* error = nullptr;
  if (!gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    g_unlink(path.c_str());
    throw std::runtime_error("cannot write the tray icon " + path + ": " + message);
  }
  // Deleted only once the new file is complete, so a failed save keeps the old icon.
  if (!current_.empty()) g_unlink(current_.c_str());
  current_ = path;
  return name;
}

std::string TrayIconFiles::move_to(std::string dir, GdkPixbuf* current) {
  if (!g_path_is_absolute(dir.c_str())) throw std::runtime_error("the tray's temporary directory must be an absolute path");
  // Canonical form comes before the test, so "/r/q/../x" is judged as "/r/x" and refused for root
  // /r/q.
  std::string target = canonical(dir);
  if (!is_within(target, root_))
    throw std::runtime_error("the tray's temporary directory must be inside " + root_);
  TrayIconFiles fresh(root_);
  fresh.dir_ = target;
  fresh.next_ = next_;  // names never repeat: the host caches icons by name
  std::string name = current ? fresh.write(current) : std::string();  // a failure undoes itself
  if (!current_.empty()) g_unlink(current_.c_str());
  dir_ = std::move(target);
  current_ = std::move(fresh.current_);
  // The temporary object's destructor removes whatever it still lists, so it must give up the file
  // and directories taken over here.
  fresh.current_.clear();
  created_.insert(created_.end(), fresh.created_.begin(), fresh.created_.end());
  fresh.created_.clear();
  next_ = fresh.next_;
  remove_empty_dirs();
  return name;
}

void TrayIconFiles::remove_all() {
  if (!current_.empty()) g_unlink(current_.c_str());
  current_.clear();
  remove_empty_dirs();
}

}  // namespace qel::platform
