// The driver-repair report of the `qel` tool, read through stand-in tools.
#include "call_helpers.h"
#include "driver_repair/driver_repair.h"
#include "driver_repair/lossy_utf8.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

using namespace qel::testing;
using qel::driver_repair::lossy_utf8;
using qel::driver_repair::read_report_from;
using qel::driver_repair::RunLimits;
namespace fs = std::filesystem;

namespace {

// "ok" with the compact JSON text, or "error" with the error text.
std::string outcome(const qel::driver_repair::ReportAnswer& a) {
  // The presence of json decides, not an empty error text: a tool that fails silently gives "error
  // " with nothing after the space.
  return a.json ? "ok " + *a.json : "error " + a.error;
}

bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process can be signalled.
  if (kill(pid, 0) != 0) return true;
  // A zombie left to a reaper outside this process no longer runs.
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "pid (name) state ...", and the name may itself hold spaces or brackets.
  // Searching from the end finds the bracket that closes it, and the state letter stands two
  // characters further on.
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

}  // namespace

// The exit status picks the stream. On 0, standard output must hold exactly one JSON value, which
// is returned in compact form. Otherwise the text of standard error is the answer, with its white
// space kept, whatever standard output holds.
TEST(DriverRepairReport, AnswersByTheToolsExitStatus) {
  struct Case {
    const char* name;
    const char* body;
    std::string expected;
  };
  // In the case with two values the first {} fills columns 1 and 2 and the space column 3, so the
  // reader complains at column 4.
  const Case cases[] = {
      {"exit 0 with an object: the object, members in the tool's order",
       "printf '{\"status\": \"idle\", \"attempt_id\": \"\",\\n \"details\": [\"a\"]}\\n'",
       R"(ok {"status":"idle","attempt_id":"","details":["a"]})"},
      {"exit 0 with any JSON value", "echo '[1, \"two\", null]'", R"(ok [1,"two",null])"},
      {"exit 0 with a bare string", "echo '\"idle\"'", R"(ok "idle")"},
      {"exit 0 printing nothing: the reader's text", "exit 0",
       "error [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"exit 0 with two values: not one value", "echo '{} {}'",
       "error [json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing value - "
       "unexpected '{'; expected end of input"},
      {"exit 2: standard error exactly, line feed kept", "echo 'no such command' >&2\nexit 2",
       "error no such command\n"},
      {"exit 1 with a report on standard output: still the error", "echo '{}'\necho '  failed  ' >&2\nexit 1",
       "error   failed  \n"},
      {"non-zero without any text", "exit 5", "error "},
      {"ended by a signal: what it wrote to standard error", "echo 'aborting' >&2\nkill -9 $$", "error aborting\n"},
      {"invalid UTF-8 on standard error is replaced",
       "printf 'bad \\377 and cut \\342\\202 end\\n' >&2\nexit 3", "error bad \xEF\xBF\xBD and cut \xEF\xBF\xBD end\n"},
      {"standard input is empty", "if read line; then echo '\"got input\"'; else echo '\"no input\"'; fi",
       R"(ok "no input")"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The script ends up in a fresh directory for each case, so no case sees files of another.
    auto tool = dir.script("qel", c.body);
    EXPECT_EQ(outcome(read_report_from(tool)), c.expected) << c.name;
  }
}

TEST(DriverRepairReport, StartsTheToolWithTheFourArgumentsAndNoShell) {
  TempDir dir;
  auto log = dir.path() / "args";
  auto tool = dir.script("qel", "printf '[%s]' \"$@\" > '" + log.string() + "'\npwd >> '" + log.string() +
                                    "'\necho '{}'");
  ASSERT_EQ(outcome(read_report_from(tool)), "ok {}");
  // The script's pwd line follows the arguments directly, because printf adds no line feed. It
  // shows that the tool runs in the caller's current directory.
  EXPECT_EQ(read_text(log), "[--json][debug][driver-repair][--local]" + fs::current_path().string() + "\n");

  // A directory name that a shell would read as commands is only a path.
  TempDir odd;
  // Run through a shell, this name would be split at the space and the semicolon, and the touch
  // would leave a file x in the current directory, which is looked for below.
  fs::create_directories(odd.path() / "a b;$(touch x)");
  auto quoted = odd.path() / "a b;$(touch x)" / "qel";
  fs::copy_file(tool, quoted);
  EXPECT_EQ(outcome(read_report_from(quoted)), "ok {}");
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST(DriverRepairReport, AToolThatCannotStartAnswersTheSystemsText) {
  TempDir dir;
  auto not_executable = dir.path() / "qel";
  std::ofstream(not_executable) << "#!/bin/sh\necho '{}'\n";
  // No execute bit is left for anyone, so starting it fails even for root.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(outcome(read_report_from(dir.path() / "missing")), "error No such file or directory");
  EXPECT_EQ(outcome(read_report_from(not_executable)), "error Permission denied");
  // A bare name is not looked up on the search path.
  TempDir path_dir;
  path_dir.script("qel", "echo '{}'");
  ScopedEnv path("PATH", path_dir.path().string());
  EXPECT_EQ(outcome(read_report_from("qel")), "error No such file or directory");
}

TEST(DriverRepairReport, AHangingToolIsStoppedAtTheLimitWithNothingLeftRunning) {
  TempDir dir;
  auto pids = dir.path() / "pids";
  // The tool and a helper it started both hold the outputs open.
  auto tool = dir.script("qel", "sleep 30 &\necho $! > '" + pids.string() + "'\necho $$ >> '" + pids.string() +
                                    "'\necho 'working' >&2\nwait");
  auto start = std::chrono::steady_clock::now();
  // Only the time limit is given here; the size limit keeps its default.
  auto answer = read_report_from(tool, RunLimits{std::chrono::milliseconds(400)});
  EXPECT_EQ(outcome(answer), "error The VPN tool qel did not finish within 400 ms and was stopped");
  // The helper sleeps for 30 seconds with the outputs open. A reader that waited for them to close
  // after stopping only the tool would go past this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // The tool was reaped here; its helper is killed with it.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means that this process has no child at all, neither running nor waiting to be reaped.
  // A child still running would have made waitpid return 0.
  EXPECT_EQ(errno, ECHILD);
  std::istringstream ids(read_text(pids));
  pid_t helper = 0, shell = 0;
  // Same order as the script writes them: first the helper from $!, then the shell itself from $$.
  ids >> helper >> shell;
  ASSERT_GT(helper, 0);
  // The helper is a child of the tool, not of this process, so it cannot be waited for here. Its
  // end is polled for instead, and a zombie counts as gone.
  EXPECT_TRUE(pump_until([&] { return process_gone(helper) && process_gone(shell); }, std::chrono::seconds(5)));
}

TEST(DriverRepairReport, OutputIsBounded) {
  TempDir dir;
  // The time limit is generous so that the size, 64 * 1024 = 65536 bytes, is what ends the endless
  // tool.
  RunLimits small{std::chrono::seconds(30), 64 * 1024};

  // A report past the size is refused at once, not read to its end.
  auto endless = dir.script("qel", "yes '{}'");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(read_report_from(endless, small)),
            "error The VPN tool qel wrote a report larger than 65536 bytes and was stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

  // A long error text is kept up to the size; the tool still runs to its end.
  auto chatty = dir.script("qel", "head -c 200000 /dev/zero | tr '\\0' 'e' >&2\nexit 1");
  auto answer = read_report_from(chatty, small);
  ASSERT_FALSE(answer.json);
  // Of the 200000 bytes written, the first 65536 are kept. The rest must still be read and
  // dropped, as the tool would otherwise block on a full pipe and never reach its exit.
  EXPECT_EQ(answer.error, std::string(64 * 1024, 'e'));

  // A report just under the size is read whole.
  auto fits = dir.script("qel", "printf '\"'\nhead -c 65000 /dev/zero | tr '\\0' 'r'\nprintf '\"'");
  auto fitting = read_report_from(fits, small);
  ASSERT_TRUE(fitting.json) << fitting.error;
  // 65000 letters and the two quotes, which belong to the JSON text.
  EXPECT_EQ(fitting.json->size(), 65002u);
}

TEST(DriverRepairReport, ToolIsLookedForBesideTheProgram) {
  EXPECT_EQ(qel::driver_repair::tool_beside("/opt/Qel Lumo/bin/qel-desktop"), fs::path("/opt/Qel Lumo/bin/qel"));
  // Linux adds " (deleted)" to the link of a running program whose file was removed or replaced,
  // as an update does. The tool is still found, because only the directory is used.
  EXPECT_EQ(qel::driver_repair::tool_beside("/usr/bin/qel-desktop (deleted)"), fs::path("/usr/bin/qel"));
}

TEST(DriverRepairCommands, ReadWithoutAToolAndStartOnLinux) {
  // No qel sits beside the test program.
  ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "qel"));
  auto read = run_command("read_driver_repair");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->ok);
  // A failed command carries the plain error text, without JSON quotes.
  EXPECT_EQ(read->payload, "No such file or directory");

  auto start = run_command("start_driver_repair");
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->ok);
  EXPECT_EQ(start->payload, "VPN driver repair is only available on Windows");
}

TEST(DriverRepairCommands, SeveralReadsRunSideBySide) {
  // Each read waits on the blocking pool; none holds up the others.
  MainContextOwner owner;
  // One slot for each call. All six are dispatched before the first is waited for, so they are
  // under way together.
  std::vector<PendingCall> pending(6);
  for (auto& p : pending) {
    auto call = make_call("read_driver_repair", nlohmann::json::object(), p);
    ASSERT_TRUE(qel::dispatch_command(call));
  }
  for (auto& p : pending) {
    ASSERT_TRUE(wait_for(p));
    // Each call must be answered once, neither dropped nor answered twice.
    EXPECT_EQ(*p.deliveries, 1);
  }
}

// Bytes that form a correct start of a sequence are replaced together: E2 86 could still become a
// character, so it gives one mark. Where the second byte already does not fit, each byte gets its
// own. After ED only 80 to 9F may follow, so ED A0 80 gives three marks.
TEST(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // U+FFFD, the replacement character, in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain and multi-byte text is unchanged", "a\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80\n",
       "a\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80\n"},
      {"a stray continuation byte", "a\x80z", "a" + R + "z"},
      {"a cut three-byte sequence is one replacement", "\xE2\x86z", R + "z"},
      {"a cut sequence at the end", "ok\xF0\x9F\x98", "ok" + R},
      {"overlong forms byte by byte", "\xC0\xAF", R + R},
      {"a surrogate", "\xED\xA0\x80", R + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"bytes that never lead", "\xFE\xFF", R + R},
      {"NUL is kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.name;
}
