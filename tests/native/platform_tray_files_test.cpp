#include "platform/modules/tray_icon_files.h"

#include <glib/gstdio.h>
#include <filesystem>
#include <gtest/gtest.h>

using qel::platform::TrayIconFiles;

namespace {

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

GdkPixbuf* solid(int size) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(p, 0x3b82f6ff);
  return p;
}

bool exists(const std::string& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS); }

}  // namespace

TEST(TrayIconFiles, EachIconGetsANewFileAndTheOldOneGoes) {
  TempDir tmp;
  std::string dir = tmp.path + "/icons";
  g_autoptr(GdkPixbuf) icon = solid(64);
  TrayIconFiles files(dir);
  std::string first = files.write(icon);
  std::string first_path = dir + "/" + first + ".png";
  ASSERT_TRUE(exists(first_path));
  GStatBuf st;
  ASSERT_EQ(g_stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  g_autoptr(GdkPixbuf) back = gdk_pixbuf_new_from_file(first_path.c_str(), nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(back), 64);

  std::string second = files.write(icon);
  EXPECT_NE(first, second);  // hosts cache icons by name
  EXPECT_FALSE(exists(first_path));
  EXPECT_TRUE(exists(dir + "/" + second + ".png"));

  std::string moved_dir = tmp.path + "/elsewhere";
  std::string third = files.move_to(moved_dir, icon);
  EXPECT_NE(third, second);
  EXPECT_TRUE(exists(moved_dir + "/" + third + ".png"));
  EXPECT_FALSE(exists(dir));  // the old directory is cleaned up

  files.remove_all();
  EXPECT_FALSE(exists(moved_dir));
  files.remove_all();  // twice is harmless
}

TEST(TrayIconFiles, BadDirectoriesAreRefusedAndChangeNothing) {
  TempDir tmp;
  g_autoptr(GdkPixbuf) icon = solid(8);
  TrayIconFiles files(tmp.path + "/ok");
  std::string name = files.write(icon);
  EXPECT_THROW(files.move_to("relative/dir", icon), std::runtime_error);
  std::string blocker = tmp.path + "/file";
  ASSERT_TRUE(g_file_set_contents(blocker.c_str(), "x", 1, nullptr));
  EXPECT_THROW(files.move_to(blocker + "/sub", icon), std::runtime_error);
  EXPECT_EQ(files.dir(), tmp.path + "/ok");
  EXPECT_TRUE(exists(tmp.path + "/ok/" + name + ".png"));
  EXPECT_THROW(files.write(nullptr), std::runtime_error);
}

TEST(TrayIconFiles, DefaultDirectoryIsPerProcessUnderTheRuntimeDir) {
  g_setenv("XDG_RUNTIME_DIR", "/run/user/4242", TRUE);
  EXPECT_EQ(TrayIconFiles::default_dir(), "/run/user/4242/qel-desktop-" + std::to_string(getpid()));
  g_unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(TrayIconFiles::default_dir(), std::string(g_get_tmp_dir()) + "/qel-desktop-" + std::to_string(getpid()));
}
