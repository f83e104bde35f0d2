#pragma once
// Driver repair on this system: the report of the VPN command-line tool `qel`
// installed beside the program. (Repairs themselves run only on Windows.)
#include "driver_repair/bounded_run.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qel::driver_repair {

// The report as compact JSON text, or the error text to answer instead.
struct ReportAnswer {
  std::optional<std::string> json;
  std::string error;
};

// `qel` in the directory of `executable`.
std::filesystem::path tool_beside(const std::filesystem::path& executable);

// Runs `tool` --json debug driver-repair --local and reads its answer: on exit
// status 0 its standard output as one JSON value, otherwise its standard
// error as text.
ReportAnswer read_report_from(const std::filesystem::path& tool, const RunLimits& limits = {});

// The same with the `qel` beside the running program. Blocks: call it on the
// blocking pool.
ReportAnswer read_driver_repair_report();

}  // namespace qel::driver_repair
