/*
 * Checks the path helpers as plain string functions, then the path module's commands with their
 * JSON answers and argument errors. The expected directories are built from GLib's user
 * directories at run time, so they follow the environment the tests run in.
 */
#include "platform/modules/path_ops.h"
#include "platform_test_support.h"

#include <glib.h>

using namespace qel::platform;
using qel::test::call_module;

// normalize folds dots, while dirname and basename cut the text as written, so the first row keeps
// "/a/b/../c/." as its dirname. A leading ".." stays in a relative path but vanishes at the root,
// and the dot that begins ".bashrc" starts no extension.
TEST(PathOps, NormalizeJoinAndParts) {
  struct Case {
    const char* in;
    const char* normalized;
    const char* dirname;
    const char* basename;
    const char* extname;
  } cases[] = {
      {"/a/b/../c/./d.txt", "/a/c/d.txt", "/a/b/../c/.", "d.txt", "txt"},
      {"a//b/", "a/b", "a", "b", ""},
      {"/../..", "/", "/..", "..", ""},
      {"../x/../../y", "../../y", "../x/../..", "y", ""},
      {"", ".", ".", "", ""},
      {"/", "/", "/", "", ""},
      {".bashrc", ".bashrc", ".", ".bashrc", ""},
      {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", "gz"},
      {"/file", "/file", "/", "file", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::normalize(c.in), c.normalized) << c.in;
    EXPECT_EQ(paths::dirname(c.in), c.dirname) << c.in;
    EXPECT_EQ(paths::basename(c.in), c.basename) << c.in;
    EXPECT_EQ(paths::extname(c.in), c.extname) << c.in;
  }
  EXPECT_EQ(paths::basename("/x/report.txt", ".txt"), "report");
  EXPECT_EQ(paths::basename("/x/.txt", ".txt"), ".txt");  // the whole name is never cut away
  EXPECT_EQ(paths::join({"a", "b/../c", "d"}), "a/c/d");
  // An absolute part starts the result afresh, so "a" is dropped.
  EXPECT_EQ(paths::join({"a", "/abs", "x"}), "/abs/x");
  EXPECT_EQ(paths::join({}), ".");
  // Relative parts hang below the base: /home/u/x/../y folds to /home/u/y. An absolute first part
  // leaves the base unused.
  EXPECT_EQ(paths::resolve({"x", "../y"}, "/home/u"), "/home/u/y");
  EXPECT_EQ(paths::resolve({"/etc", "hosts"}, "/home/u"), "/etc/hosts");
  EXPECT_TRUE(paths::is_absolute("/x"));
  EXPECT_FALSE(paths::is_absolute("x/y"));
}

TEST(PathModule, DirectoriesAndArgumentErrors) {
  auto app = qel::test::make_test_app();
  // 13 answers the config directory and 16 the cache directory, each followed by the identifier
  // set in make_test_app.
  auto config = call_module(*app, "path", "resolve_directory", {{"directory", 13}});
  ASSERT_TRUE(config.ok) << config.payload;
  EXPECT_EQ(config.value(), std::string(g_get_user_config_dir()) + "/com.qel.desktop");

  auto cache = call_module(*app, "path", "resolve_directory", {{"directory", 16}, {"path", "logs/a.txt"}});
  ASSERT_TRUE(cache.ok);
  EXPECT_EQ(cache.value(), std::string(g_get_user_cache_dir()) + "/com.qel.desktop/logs/a.txt");

  for (int missing : {11, 0, 99}) {  // resources are built in; 0 and 99 name nothing
    auto a = call_module(*app, "path", "resolve_directory", {{"directory", missing}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "directory " + std::to_string(missing) + " is not available on this desktop");
  }

  auto joined = call_module(*app, "path", "join", {{"paths", {"a", "b"}}});
  EXPECT_EQ(joined.value(), "a/b");
  // One wrong element refuses the whole list, and the error names the key, not the element.
  auto bad = call_module(*app, "path", "join", {{"paths", {"a", 3}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.payload, "invalid args `paths` for command `plugin:path|join`: expected a sequence of strings");
  auto missing = call_module(*app, "path", "basename", nlohmann::json::object());
  EXPECT_EQ(missing.payload,
            "invalid args `path` for command `plugin:path|basename`: command plugin:path|basename missing required key path");
}
