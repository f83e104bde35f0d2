#include "support_attachment/support_attachment.h"

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qel {

namespace {

constexpr unsigned kMaxNumberedNames = 999;

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void assign(int fd) {
    reset();
    fd_ = fd;
  }
  // Closes now; the close's own error number, or 0.
  int reset() {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
    fd_ = -1;
    return error;
  }

 private:
  int fd_;
};

// Creates `name` in the folder as a new file: fails with EEXIST when anything
// is there already, a dangling symbolic link included.
int create_new(int dir, const std::string& name) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes everything; 0 on success, otherwise an error number (or -1 for a
// write that took nothing).
int write_all(int fd, const std::vector<uint8_t>& data) {
  const uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string write_error_text(int error) {
  return error == -1 ? "failed to write whole buffer" : system_error_text(error);
}

}  // namespace

std::string system_error_text(int error_number) {
  return std::string(g_strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

SavedAttachment write_attachment_file(const std::string& directory, std::string_view name,
                                      const std::vector<uint8_t>& data) {
  SavedAttachment result;
  if (!attachment_name_ok(name) || data.size() > kMaxAttachmentBytes) {
    result.error = "Invalid attachment";
    return result;
  }

  if (g_mkdir_with_parents(directory.c_str(), 0777) != 0) {
    result.error = system_error_text(errno);
    return result;
  }
  // Every name is tried in the one folder opened here, whatever happens to
  // the path meanwhile.
  Fd dir(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    result.error = system_error_text(errno);
    return result;
  }

  std::string chosen(name);
  Fd file(create_new(dir.get(), chosen));
  for (unsigned n = 1; file.get() < 0 && errno == EEXIST; ++n) {
    if (n > kMaxNumberedNames) {
      result.error = "Too many files with the same name";
      return result;
    }
    chosen = numbered_name(name, n);
    file.assign(create_new(dir.get(), chosen));
  }
  if (file.get() < 0) {
    result.error = system_error_text(errno);
    return result;
  }

  int error = write_all(file.get(), data);
  if (error == 0) error = file.reset();
  if (error != 0) {
    file.reset();
    ::unlinkat(dir.get(), chosen.c_str(), 0);
    result.error = write_error_text(error);
    return result;
  }

  std::string full = directory + "/" + chosen;
  if (char* canonical = ::realpath(full.c_str(), nullptr)) {
    result.path = canonical;
    std::free(canonical);
  }
  return result;
}

}  // namespace qel
