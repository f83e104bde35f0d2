/*
 * Works out how the running program was installed. The APPIMAGE variable settles it at once;
 * otherwise dpkg and then rpm are asked whether they own the executable. Each probe is a child
 * process judged by its exit status alone and polled against a deadline.
 */
#include "main/commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

extern char** environ;

namespace qel {

namespace {

// Waits for `pid` at most `limit`; kills it past that. True for exit status 0.
bool wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // With WNOHANG the result is 0 while the child still runs, so the loop goes on to the deadline
    // check.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends, and it reaps the child so that no
      // zombie stays behind.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    usleep(2000);
  }
}

}  // namespace

bool package_owns_path(const std::string& program, const std::string& option, const std::string& path,
                       std::chrono::milliseconds limit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input reads empty; both outputs are thrown away unread.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(option.c_str()),
                             const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  return wait_bounded(pid, limit);
}

std::string detect_install_target() {
  std::string format = "unknown";
  if (std::getenv("APPIMAGE") != nullptr) {
    format = "appimage";
  } else {
    std::error_code ec;
    // The link holds the path of the running executable. If it cannot be read, no probe runs and
    // the format stays "unknown".
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      if (package_owns_path("dpkg", "-S", exe.native())) format = "deb";
      else if (package_owns_path("rpm", "-qf", exe.native())) format = "rpm";
    }
  }
  // The format is one of four fixed words, so it needs no JSON escaping.
  return R"({"format":")" + format + R"(","arch":"x86_64"})";
}

}  // namespace qel
