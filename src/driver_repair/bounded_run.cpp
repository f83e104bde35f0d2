/*
 * Spawns a program and serves it from one poll loop that watches its two output pipes and, where
 * available, a process descriptor. Output flows from the pipes through drain into the RunResult.
 * The loop has two phases: until the program is reaped the time limit bounds each wait, afterwards
 * a short grace period does, while leftover output is read. Passing the time limit or filling
 * standard output kills and reaps the program and returns at once; otherwise the wait status is
 * decoded after the loop.
 */
#include "driver_repair/bounded_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

extern char** environ;

namespace qel::driver_repair {

namespace {

using Clock = std::chrono::steady_clock;

// After the program has ended, descendants that kept its output open get this
// long to let go before their output is no longer read.
constexpr auto kDrainGrace = std::chrono::seconds(2);
// Without a process descriptor the end of the program is looked for this often.
constexpr auto kExitCheck = std::chrono::milliseconds(50);

// Sole owner of a descriptor, with -1 for none. Copying is ruled out because two owners would
// close the same number twice, and by the second time it could belong to another file.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end, write_end;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; an inherited write
    // end would hold back the end of file. The dup2 actions in the child make copies without the
    // flag.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    // Only our end is non-blocking, which lets drain read until nothing is left. The write end
    // stays blocking, as programs expect of their output.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  }
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Gives -1 when the running kernel lacks the call; the loop then falls back to looking every
  // kExitCheck.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Reads what the pipe holds now. False once it is at its end (or broken).
bool drain(int fd, std::string& into, std::size_t cap, bool& overflowed) {
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      // With cap 10, 8 bytes held and 5 read, room is 2: two bytes are kept and overflowed is set.
      // Output of exactly cap bytes does not overflow. Reading goes on past the cap so that the
      // writer is not stuck on a full pipe.
      std::size_t room = into.size() < cap ? cap - into.size() : 0;
      if (std::size_t(n) > room) overflowed = true;
      into.append(buf, std::min(room, std::size_t(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now, but a write end is still open somewhere. A read of 0 falls through to false:
    // the last write end is closed.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

RunResult run_bounded(const std::string& program, const std::vector<std::string>& args, const RunLimits& limits) {
  Pipe out, err;
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions_, out.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions_, err.write_end.get(), 2);
  // Its own process group, so that a run past the limit is ended together
  // with whatever it started; a clean signal state whatever this thread has.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  // Group 0 means a new group numbered like the child's pid, which kill(-pid) below depends on.
  posix_spawnattr_setpgroup(&setup.attr_, 0);
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
  posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attr_, argv.data(), environ);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category());
  // Our copies of the write ends have to go, or the pipes would never reach their end while this
  // function holds them.
  out.write_end.reset();
  err.write_end.reset();

  Fd pidfd(open_pidfd(pid));
  RunResult result;
  const auto deadline = Clock::now() + limits.time;
  auto drain_until = Clock::time_point::max();
  bool exited = false;
  int status = 0;
  bool out_full = false, err_full = false;

  auto reap_if_ended = [&] {
    // WNOHANG returns 0 while the program still runs, and exited then stays false.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) exited = true;
  };
  auto kill_and_reap = [&] {
    kill(-pid, SIGKILL);  // the group, while the unreaped program still holds its id
    kill(pid, SIGKILL);   // and the program itself, should it have left the group
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exited = true;
  };

  for (;;) {
    auto now = Clock::now();
    if (!exited && now >= deadline) {
      kill_and_reap();
      result.end = RunResult::End::timed_out;
      return result;
    }
    // Normally both pipes end with the program. If a descendant still holds one open, the loop
    // leaves once the grace period is over.
    if (exited && ((!out.read_end.open() && !err.read_end.open()) || now >= drain_until)) break;

    pollfd fds[3];
    int nfds = 0;
    // The entries shift as pipes close, so each index records where its descriptor sits this
    // round; -1 means it is not polled.
    int out_i = -1, err_i = -1, pid_i = -1;
    if (out.read_end.open()) out_i = nfds, fds[nfds++] = {out.read_end.get(), POLLIN, 0};
    if (err.read_end.open()) err_i = nfds, fds[nfds++] = {err.read_end.get(), POLLIN, 0};
    if (!exited && pidfd.open()) pid_i = nfds, fds[nfds++] = {pidfd.get(), POLLIN, 0};

    auto wait = (exited ? drain_until : deadline) - now;
    if (!exited && !pidfd.open()) wait = std::min<Clock::duration>(wait, kExitCheck);
    // The cast rounds down, so one is added: 0.4 ms left becomes 1 rather than 0, which would make
    // poll return at once and the loop spin until the deadline.
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1;
    int n = poll(fds, nfds, ms);
    if (n < 0 && errno != EINTR) {
      if (!exited) kill_and_reap();
      throw std::system_error(errno, std::generic_category());
    }

    if (out_i >= 0 && fds[out_i].revents != 0) {
      if (!drain(out.read_end.get(), result.out, limits.output_bytes, out_full)) out.read_end.reset();
      if (out_full) {
        // Once the program is reaped its pid may be given to another process, so no signal is sent
        // after that.
        if (!exited) kill_and_reap();
        result.end = RunResult::End::output_full;
        return result;
      }
    }
    if (err_i >= 0 && fds[err_i].revents != 0) {
      if (!drain(err.read_end.get(), result.err, limits.output_bytes, err_full)) err.read_end.reset();
    }
    // Without a process descriptor each round asks waitpid; with one, only when poll reports it.
    if (!exited && (pid_i >= 0 ? fds[pid_i].revents != 0 : true)) {
      reap_if_ended();
      if (exited) drain_until = Clock::now() + kDrainGrace;
    }
  }

  // Only a program reaped by reap_if_ended gets here, so status holds how it ended by itself.
  if (WIFSIGNALED(status)) {
    result.end = RunResult::End::signalled;
    result.code = WTERMSIG(status);
  } else {
    result.end = RunResult::End::exited;
    result.code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace qel::driver_repair
