/*
 * Tests how TrayIconFiles keeps the tray picture on disk: write and move_to store it as a PNG
 * under a new name and drop the previous file, and remove_all clears up at the end. The tests that
 * write do so inside a TempDir, declared before the TrayIconFiles so that it is destroyed after
 * it. The last test only compares path texts.
 */
#include "platform/modules/tray_icon_files.h"

#include <glib/gstdio.h>
#include <filesystem>
#include <gtest/gtest.h>

using qel::platform::TrayIconFiles;

namespace {

// Owns a temporary directory for one test. If making it fails, path stays empty and nothing is
// removed; the error_code overload keeps a failed removal from throwing out of the destructor.
struct TempDir {
  TempDir() {
    g_autofree char* made = g_dir_make_tmp("qel-tray-test-XXXXXX", nullptr);
    path = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// The caller owns the new pixbuf, hence the g_autoptr in the tests.
GdkPixbuf* solid(int size) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(p, 0x3b82f6ff);
  return p;
}

bool exists(const std::string& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS); }

}  // namespace

TEST(TrayIconFiles, EachIconGetsANewFileAndTheOldOneGoes) {
  TempDir tmp;
  std::string root = tmp.path + "/run";
  g_autoptr(GdkPixbuf) icon = solid(64);
  TrayIconFiles files(root);
  std::string first = files.write(icon);
  std::string first_path = root + "/" + first + ".png";
  ASSERT_TRUE(exists(first_path));
  GStatBuf st;
  ASSERT_EQ(g_stat(root.c_str(), &st), 0);
  // root did not exist before, so TrayIconFiles made it, with access for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  g_autoptr(GdkPixbuf) back = gdk_pixbuf_new_from_file(first_path.c_str(), nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(back), 64);

  std::string second = files.write(icon);
  EXPECT_NE(first, second);  // hosts cache icons by name
  EXPECT_FALSE(exists(first_path));
  EXPECT_TRUE(exists(root + "/" + second + ".png"));

  // Both icons and icons/a are missing, and move_to has to make the two levels.
  std::string dir = root + "/icons/a";
  std::string third = files.move_to(dir, icon);
  EXPECT_NE(third, second);
  EXPECT_EQ(files.dir(), dir);
  EXPECT_TRUE(exists(dir + "/" + third + ".png"));
  EXPECT_FALSE(exists(root + "/" + second + ".png"));

  std::string moved_dir = root + "/elsewhere";
  std::string fourth = files.move_to(moved_dir + "/", icon);
  EXPECT_TRUE(exists(moved_dir + "/" + fourth + ".png"));
  EXPECT_FALSE(exists(root + "/icons"));  // the old directories are cleaned up

  files.remove_all();
  EXPECT_FALSE(exists(root));
  files.remove_all();  // twice is harmless
}

TEST(TrayIconFiles, BadDirectoriesAreRefusedAndChangeNothing) {
  TempDir tmp;
  std::string root = tmp.path + "/run";
  g_autoptr(GdkPixbuf) icon = solid(8);
  TrayIconFiles files(root);
  std::string name = files.write(icon);
  std::string blocker = root + "/file";
  ASSERT_TRUE(g_file_set_contents(blocker.c_str(), "x", 1, nullptr));
  // A target must be absolute, lie within root and be possible to create. A plain file blocks the
  // second one, root + "x" merely begins with the same text as root, and the ".." forms climb out
  // of it.
  for (std::string bad : {std::string("relative/dir"), blocker + "/sub", tmp.path, tmp.path + "/elsewhere",
                          root + "x", root + "/../elsewhere", root + "/a/../../elsewhere", std::string("/")}) {
    EXPECT_THROW(files.move_to(bad, icon), std::runtime_error) << bad;
    EXPECT_EQ(files.dir(), root) << bad;
    EXPECT_TRUE(exists(root + "/" + name + ".png")) << bad;
  }
  EXPECT_FALSE(exists(tmp.path + "/elsewhere"));
  EXPECT_THROW(files.write(nullptr), std::runtime_error);
}

// Only what the program made is ever removed: a directory that was there
// before stays, even when it is left empty.
TEST(TrayIconFiles, RemovesOnlyTheDirectoriesItMade) {
  TempDir tmp;
  std::string root = tmp.path + "/run";
  std::string theirs = root + "/theirs";
  // This makes root as well, before files exists, so neither directory counts as the program's
  // own.
  ASSERT_EQ(g_mkdir_with_parents(theirs.c_str(), 0700), 0);
  g_autoptr(GdkPixbuf) icon = solid(8);
  TrayIconFiles files(root);
  files.write(icon);
  files.move_to(theirs, icon);
  files.move_to(root + "/mine", icon);
  EXPECT_TRUE(exists(theirs));
  // Leaving mine deletes it because move_to made it, whereas theirs survived being left just
  // before.
  files.move_to(theirs, icon);
  EXPECT_FALSE(exists(root + "/mine"));
  files.remove_all();
  EXPECT_TRUE(exists(theirs));
  EXPECT_TRUE(exists(root));
}

TEST(TrayIconFiles, DefaultDirectoryIsPerProcessUnderTheRuntimeDir) {
  // The pid in the name gives each running process its own directory.
  g_setenv("XDG_RUNTIME_DIR", "/run/user/4242", TRUE);
  EXPECT_EQ(TrayIconFiles::default_dir(), "/run/user/4242/qel-desktop-" + std::to_string(getpid()));
  // With the variable gone, GLib's temporary directory takes its place.
  g_unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(TrayIconFiles::default_dir(), std::string(g_get_tmp_dir()) + "/qel-desktop-" + std::to_string(getpid()));
}
