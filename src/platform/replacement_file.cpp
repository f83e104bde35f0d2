/*
 * Builds the update in a hidden temporary file next to the target and swaps it in by name. The
 * constructor settles the real target and opens the temporary file, write appends, sync flushes,
 * with_content maps the result for reading, and commit renames it. The calls share one descriptor
 * and the running size, and sync belongs before commit so that the new name never points at data
 * still waiting to reach the disk.
 */
#include "platform/replacement_file.h"

#include "platform/update_http.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qel::platform {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The path comes from realpath, so it holds at least one slash: "/opt/a.AppImage" gives "/opt",
// and "/a.AppImage" gives "/" instead of an empty string.
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, StepHook hook) : hook_(std::move(hook)) {
  char resolved[PATH_MAX];
  if (target.empty() || !realpath(target.c_str(), resolved))
    throw UpdateError("The AppImage to update was not found: " + target);
  target_ = resolved;
  struct stat st {};
  if (stat(target_.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw UpdateError("The AppImage to update is not a regular file: " + target_);
  mode_ = st.st_mode & 07777;

  step("create");
  const std::string folder = folder_of(target_);
  std::string name = target_.substr(target_.rfind('/') + 1);
  std::vector<char> pattern(folder.begin(), folder.end());
  std::string tail = "/." + name + ".update-XXXXXX";
  pattern.insert(pattern.end(), tail.begin(), tail.end());
  pattern.push_back('\0');
  // The file must be in the target's own folder, because rename cannot cross file systems.
  // mkostemp fills in the six X characters in place, so the pattern has to be a writable,
  // null-terminated buffer.
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    int err = errno;
    if (err == EACCES || err == EROFS || err == EPERM)
      throw UpdateError("The AppImage's folder " + folder + " is not writable (" + errno_text(err) +
                        "); move the AppImage to a folder you can write to, or update it by hand");
    throw UpdateError("Could not create the update file in " + folder + ": " + errno_text(err));
  }
  temp_ = pattern.data();
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

void ReplacementFile::step(std::string_view name) const {
  if (hook_) hook_(name);
}

void ReplacementFile::write(std::span<const uint8_t> bytes) {
  step("write");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw UpdateError("Could not write the update file: " + errno_text(errno));
    }
    // A write may take only part of the bytes: if 4096 of 10000 are accepted, the loop goes on
    // with the remaining 5904.
    bytes = bytes.subspan(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
}

void ReplacementFile::sync() {
  step("sync");
  if (fsync(fd_) != 0) throw UpdateError("Could not write the update file: " + errno_text(errno));
}

void ReplacementFile::with_content(const std::function<void(std::span<const uint8_t>)>& use) const {
  // mmap refuses a length of zero, so an empty file is handed over as an empty span.
  if (size_ == 0) {
    use({});
    return;
  }
  void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (data == MAP_FAILED) throw UpdateError("Could not read the update file: " + errno_text(errno));
  struct Unmap {
    void* data;
    size_t size;
    ~Unmap() { munmap(data, size); }
  } unmap{data, size_};
  use(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size_));
}

void ReplacementFile::commit() {
  step("mode");
  if (fchmod(fd_, mode_) != 0) throw UpdateError("Could not set the update file's mode: " + errno_text(errno));
  step("rename");
  if (rename(temp_.c_str(), target_.c_str()) != 0)
    throw UpdateError("Could not put the update in place of " + target_ + ": " + errno_text(errno));
  // From here the temporary name no longer exists and the destructor must not unlink it. Flushing
  // the folder is best effort, since the replacement has already happened.
  committed_ = true;
  // The rename itself reaches the disk with the folder's entry.
  int dir = open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace qel::platform
