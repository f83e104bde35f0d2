#pragma once
// Runs a helper program to its end with limits: no shell and no search path,
// standard input from /dev/null, both outputs captured up to a size, and a
// time limit after which the program (with its process group) is killed and
// reaped. Blocks: call it on the blocking pool.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qel::driver_repair {

struct RunLimits {
  std::chrono::milliseconds time{60'000};
  // Standard output beyond this ends the run; standard error beyond it is
  // read and dropped.
  std::size_t output_bytes = 4 * 1024 * 1024;
};

struct RunResult {
  enum class End {
    exited,       // ended normally; `code` is its exit status
    signalled,    // ended by a signal; `code` is the signal's number
    timed_out,    // killed at the time limit
    output_full,  // killed when standard output passed the size limit
  };
  End end = End::exited;
  int code = 0;
  std::string out;
  std::string err;
};

// Starts `program` (a path, used as given) with `args` after argv[0], in the
// caller's environment and working directory. Throws std::system_error with
// the system's text when it cannot be started.
RunResult run_bounded(const std::string& program, const std::vector<std::string>& args, const RunLimits& limits);

}  // namespace qel::driver_repair
