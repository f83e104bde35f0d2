// Install-format detection with stand-in package tools on the search path.
#include "call_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace qel::testing;
namespace fs = std::filesystem;

namespace {

// A search path holding only the stand-ins written into `dir`.
struct StubTools {
  TempDir dir;
  ScopedEnv path{"PATH", dir.path().string()};
  // The variable has to be absent, not empty: even an empty value makes detection answer appimage.
  ScopedEnv appimage{"APPIMAGE", std::nullopt};

  // A tool that records its arguments and exits with `status`.
  void tool(const std::string& name, int status, const std::string& prints = "") {
    // A bar follows each argument to show where it ends. The record is appended to, so a second
    // run of the same tool would show up as repeated arguments.
    dir.script(name, "printf '%s|' \"$@\" >> '" + marker(name).string() + "'\n" +
                         (prints.empty() ? "" : "echo '" + prints + "'\n") + "exit " + std::to_string(status));
  }
  fs::path marker(const std::string& name) const { return dir.path() / (name + ".ran"); }
  bool ran(const std::string& name) const { return fs::exists(marker(name)); }
};

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace

// dpkg is asked before rpm, and a yes from dpkg ends the search. A tool that is missing counts as
// a no, like one that exits with 1.
TEST(InstallTarget, ProbesInOrderAndStopsAtTheFirstYes) {
  struct Case {
    const char* name;
    int dpkg;  // exit status, or -1 for no such tool
    int rpm;
    const char* format;
    bool rpm_runs;
  };
  const Case cases[] = {
      {"dpkg owns it", 0, 0, "deb", false},
      {"only rpm owns it", 1, 0, "rpm", true},
      {"no dpkg, rpm owns it", -1, 0, "rpm", true},
      {"neither owns it", 1, 1, "unknown", true},
      {"no tools at all", -1, -1, "unknown", false},
  };
  for (const auto& c : cases) {
    StubTools tools;
    if (c.dpkg >= 0) tools.tool("dpkg", c.dpkg);
    if (c.rpm >= 0) tools.tool("rpm", c.rpm);
    EXPECT_EQ(qel::detect_install_target(), std::string(R"({"format":")") + c.format + R"(","arch":"x86_64"})")
        << c.name;
    if (c.rpm >= 0) {
      EXPECT_EQ(tools.ran("rpm"), c.rpm_runs) << c.name;
    }
    if (c.dpkg >= 0) {
      // The path asked about is that of the running program, here the test binary itself.
      EXPECT_EQ(read_text(tools.marker("dpkg")), "-S|" + self_exe() + "|") << c.name;
    }
    if (c.rpm_runs && c.rpm >= 0) {
      EXPECT_EQ(read_text(tools.marker("rpm")), "-qf|" + self_exe() + "|") << c.name;
    }
  }
}

TEST(InstallTarget, RpmAnswerIsCompactWithFormatFirst) {
  StubTools tools;
  tools.tool("dpkg", 1, "dpkg-query: no path found matching pattern");
  tools.tool("rpm", 0, "qel-desktop-26.10.37-1.x86_64");
  EXPECT_EQ(qel::detect_install_target(), R"({"format":"rpm","arch":"x86_64"})");
}

TEST(InstallTarget, AppImageVariableWinsWithoutAnyProbe) {
  // Only the presence of the variable counts, so an empty value and one that is not valid UTF-8
  // work as well as a path.
  for (const char* value : {"", "/opt/Qel.AppImage", "\xff\xfe"}) {
    StubTools tools;
    tools.tool("dpkg", 0);
    tools.tool("rpm", 0);
    // Declared after tools, so it overrides the unset variable there and is destroyed before it.
    ScopedEnv appimage("APPIMAGE", std::string(value));
    EXPECT_EQ(qel::detect_install_target(), R"({"format":"appimage","arch":"x86_64"})");
    EXPECT_FALSE(tools.ran("dpkg"));
    EXPECT_FALSE(tools.ran("rpm"));
  }
}

TEST(PackageOwnsPath, OnlyANormalExitWithStatusZeroIsYes) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  dir.script("prints-but-fails", "echo 'qel-desktop: /usr/bin/qel-desktop'\nexit 1");
  dir.script("silent-success", "exit 0");
  dir.script("killed", "kill -9 $$");
  // At the end of input read fails, so the script goes on to exit 3. Any line on standard input
  // would turn the answer into a yes.
  dir.script("reads-input", "read line && exit 0\nexit 3");  // standard input is empty
  auto not_executable = dir.path() / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  fs::permissions(not_executable, fs::perms::owner_read);

  EXPECT_FALSE(qel::package_owns_path("prints-but-fails", "-S", "/x"));
  EXPECT_TRUE(qel::package_owns_path("silent-success", "-S", "/x"));
  EXPECT_FALSE(qel::package_owns_path("killed", "-S", "/x"));
  EXPECT_FALSE(qel::package_owns_path("reads-input", "-S", "/x"));
  EXPECT_FALSE(qel::package_owns_path("not-executable", "-S", "/x"));
  EXPECT_FALSE(qel::package_owns_path("missing-tool", "-S", "/x"));
  // An explicit path is used as given, not looked up.
  EXPECT_TRUE(qel::package_owns_path((dir.path() / "silent-success").string(), "-S", "/x"));
}

TEST(PackageOwnsPath, PassesThePathAsOneArgument) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  auto log = dir.path() / "args";
  dir.script("tool", "printf '[%s]' \"$@\" > '" + log.string() + "'");
  ASSERT_TRUE(qel::package_owns_path("tool", "-qf", "/opt/with space/$(x);*"));
  // The space, the $(x), the semicolon and the star arrive unchanged as one argument, so no shell
  // has worked on them.
  EXPECT_EQ(read_text(log), "[-qf][/opt/with space/$(x);*]");
}

TEST(PackageOwnsPath, AHangingProbeIsKilledAtTheLimitAndCountsAsNo) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  dir.script("hangs", "exec /bin/sleep 30");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(qel::package_owns_path("hangs", "-S", "/x", std::chrono::milliseconds(200)));
  // Far above the 200 ms limit to allow for a slow machine, yet well below the 30 seconds of the
  // sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
