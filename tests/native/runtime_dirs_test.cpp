#include "platform/runtime/runtime_dirs.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using qel::platform::remove_stale_runtime_dirs;

namespace {

// A pid that certainly belonged to a process that has ended.
long dead_pid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(RuntimeDirs, OnlyOurOwnDirectoriesOfEndedProcessesAreRemoved) {
  g_autofree char* made = g_dir_make_tmp("qel-runtime-test-XXXXXX", nullptr);
  ASSERT_TRUE(made);
  const fs::path base = made;
  const long gone = dead_pid(), gone2 = dead_pid(), gone3 = dead_pid();
  auto dir = [&](long pid) { return base / ("qel-desktop-" + std::to_string(pid)); };

  // An ended run's directory with its icons: removed.
  fs::create_directory(dir(gone));
  touch(dir(gone) / "qel-tray-0.png");
  touch(dir(gone) / "qel-tray-17.png");
  // An ended run's directory with a file that is not ours: our icon goes, the rest stays.
  fs::create_directory(dir(gone2));
  touch(dir(gone2) / "qel-tray-3.png");
  touch(dir(gone2) / "notes.txt");
  // A link by our name leads elsewhere: neither it nor its target is touched.
  fs::create_directory(base / "elsewhere");
  touch(base / "elsewhere" / "qel-tray-1.png");
  fs::create_directory_symlink(base / "elsewhere", dir(gone3));
  // Running processes (this one and its parent) and names not of our pattern.
  for (long pid : {static_cast<long>(getpid()), static_cast<long>(getppid()), 1L}) {
    fs::create_directories(dir(pid));
    touch(dir(pid) / "qel-tray-0.png");
  }
  for (const char* name : {"qel-desktop-", "qel-desktop-abc", "qel-desktop-0123", "qel-desktop-12x", "other-123",
                           "qel-desktop-99999999999999999999"}) {
    fs::create_directory(base / name);
    touch(base / name / "qel-tray-0.png");
  }

  EXPECT_EQ(remove_stale_runtime_dirs(base.string()), 1);
  EXPECT_FALSE(fs::exists(dir(gone)));
  EXPECT_FALSE(fs::exists(dir(gone2) / "qel-tray-3.png"));
  EXPECT_TRUE(fs::exists(dir(gone2) / "notes.txt"));
  EXPECT_TRUE(fs::is_symlink(dir(gone3)));
  EXPECT_TRUE(fs::exists(base / "elsewhere" / "qel-tray-1.png"));
  for (long pid : {static_cast<long>(getpid()), static_cast<long>(getppid()), 1L})
    EXPECT_TRUE(fs::exists(dir(pid) / "qel-tray-0.png")) << pid;
  for (const char* name : {"qel-desktop-", "qel-desktop-abc", "qel-desktop-0123", "qel-desktop-12x", "other-123",
                           "qel-desktop-99999999999999999999"})
    EXPECT_TRUE(fs::exists(base / name / "qel-tray-0.png")) << name;

  EXPECT_EQ(remove_stale_runtime_dirs((base / "missing").string()), 0);
  std::error_code ec;
  fs::remove_all(base, ec);
}
