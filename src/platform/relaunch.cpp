#include "platform/relaunch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qel::platform {

bool launch_after_exit(const char* path) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    close(fds[1]);
    setsid();
    char byte;
    // The write end closes when the parent ends.
    while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close_range(3, ~0U, 0);
    execve(path, argv, environ);
    _exit(127);
  }
  close(fds[0]);
  // fds[1] stays open until this process ends.
  return true;
}

}  // namespace qel::platform
