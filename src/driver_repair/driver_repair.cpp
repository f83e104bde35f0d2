/*
 * Answers the driver-repair commands from the page. The report command runs the qel tool found
 * beside this executable through run_blocking, turns the RunResult into a ReportAnswer, and
 * resolves with its JSON or rejects with its error text. Failures to start, to finish in time or
 * to parse all travel as that error text. The start command rejects at once.
 */
#include "driver_repair/driver_repair.h"

#include "driver_repair/lossy_utf8.h"
#include "main/commands.h"
#include "platform/task_runtime.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace qel {

namespace driver_repair {

namespace {

// 60000 ms reads "60 s"; 1500 ms is no whole number of seconds and stays "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// 4194304 reads "4 MiB"; 5000 is no multiple of 1048576 and reads "5000 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::filesystem::path tool_beside(const std::filesystem::path& executable) {
  return executable.parent_path() / "qel";
}

ReportAnswer read_report_from(const std::filesystem::path& tool, const RunLimits& limits) {
  RunResult run;
  try {
    run = run_bounded(tool.string(), {"--json", "debug", "driver-repair", "--local"}, limits);
  } catch (const std::system_error& e) {
    return {std::nullopt, e.what()};
  }
  // The cases that break, a non-zero exit status or a signal, meet at the last return, which
  // answers with the tool's standard error.
  switch (run.end) {
    case RunResult::End::timed_out:
      return {std::nullopt, "The VPN tool qel did not finish within " + duration_text(limits.time) +
                                " and was stopped"};
    case RunResult::End::output_full:
      return {std::nullopt, "The VPN tool qel wrote a report larger than " + size_text(limits.output_bytes) +
                                " and was stopped"};
    case RunResult::End::exited:
      if (run.code == 0) {
        // Parsing and dumping again checks that the output is one JSON value and strips its
        // whitespace.
        try {
          // Members keep the tool's order.
          return {nlohmann::ordered_json::parse(run.out).dump(), {}};
        } catch (const nlohmann::json::exception& e) {
          return {std::nullopt, e.what()};
        }
      }
      break;
    case RunResult::End::signalled:
      break;
  }
  // Standard error may hold any bytes, or a character cut off at the size limit, so it is made
  // valid UTF-8 first.
  return {std::nullopt, lossy_utf8(run.err)};
}

ReportAnswer read_driver_repair_report() {
  std::error_code ec;
  // The kernel's link to the running executable, so neither argv[0] nor the working directory
  // matters. With the error_code form a failure becomes an answer instead of an exception.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {std::nullopt, ec.message()};
  return read_report_from(tool_beside(executable));
}

}  // namespace driver_repair

void start_driver_repair_command(const CommandCall& call) {
  call.reject("VPN driver repair is only available on Windows");
}

void read_driver_repair_command(const CommandCall& call) {
  auto answer = platform::run_blocking([] { return driver_repair::read_driver_repair_report(); });
  if (answer.json) call.resolve_text(std::move(*answer.json));
  else call.reject(std::move(answer.error));
}

}  // namespace qel
