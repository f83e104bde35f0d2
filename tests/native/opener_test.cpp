#include "platform/plugins/opener.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using qel::platform::open_url_with_desktop;

namespace {

// A desktop whose URL launcher starts and accepts anything.
struct StubLauncher {
  StubLauncher() {
    g_autofree char* made = g_dir_make_tmp("qel-opener-test-XXXXXX", nullptr);
    dir = made;
    std::string launcher = dir + "/xdg-open";
    g_file_set_contents(launcher.c_str(), "#!/bin/sh\nexit 0\n", -1, nullptr);
    g_chmod(launcher.c_str(), 0755);
    old_path = g_getenv("PATH") ? g_getenv("PATH") : "";
    g_setenv("PATH", (dir + ":" + old_path).c_str(), TRUE);
  }
  ~StubLauncher() {
    g_setenv("PATH", old_path.c_str(), TRUE);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::string old_path;
};

}  // namespace

// The launcher takes the address as a C string: a NUL would cut it short and
// the desktop would open another address than the one reported as opened.
TEST(Opener, RefusesUrlsWithControlCharacters) {
  StubLauncher desktop;
  for (std::string url : {std::string("https://example.com/a\0evil", 26), std::string("https://example.com/\x01"),
                          std::string("https://example.com/a\nb"), std::string("https://example.com/\t"),
                          std::string("https://example.com/\x7f"), std::string("https://example.com/\xc2\x85"),
                          std::string("\x1bhttps://example.com/")}) {
    EXPECT_EQ(open_url_with_desktop(url), "refusing to open a URL with a control character") << url;
  }
  EXPECT_EQ(open_url_with_desktop("https://example.com/caf\xc3\xa9?q=a%00b"), std::nullopt);
}
