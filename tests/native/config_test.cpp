/*
 * Pins the settings that build_context() returns: the single window, the identifier and version,
 * the content security policy and the commands a window may call. Each test that needs a context
 * builds its own. The policy text is made from the security settings, while permission questions
 * go to the capability held in the same context. The last tests call the glob matcher and the two
 * JSON parsers directly.
 */
#include "main/app_main.h"
#include "platform/bridge/config.h"

#include <gtest/gtest.h>

using namespace qel::platform;

TEST(BuiltInConfig, WindowMainIsHiddenFramelessAndFixedSize) {
  Context c = qel::build_context();
  // Must be an ASSERT: with an empty list the test has to stop before windows[0] is read.
  ASSERT_EQ(c.config.windows.size(), 1u);
  const auto& w = c.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Qelnet Lumo");
  EXPECT_EQ(w.width, 500.0);
  EXPECT_EQ(w.height, 720.0);
  EXPECT_EQ(w.min_width, 480.0);
  EXPECT_EQ(w.min_height, 480.0);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.background_color, (std::array<int, 4>{6, 8, 13, 255}));
  EXPECT_EQ(c.config.identifier, "com.qel.desktop");
  EXPECT_EQ(c.config.version, "26.10.37");
}

TEST(BuiltInConfig, PolicyHasFiveDirectivesInOrder) {
  Context c = qel::build_context();
  // The comparison is exact, so order and spacing of the directives count. Only the update server
  // is taken from the settings.
  std::string csp = content_security_policy(c.config.security);
  EXPECT_EQ(csp,
            "default-src 'self'; connect-src ipc: http://ipc.localhost http://127.0.0.1:9847 http://localhost:9847 "
            "http://*:9847 " + c.config.security.update_server +
                "; font-src https://fonts.gstatic.com; style-src 'unsafe-inline' 'self' https://fonts.googleapis.com; "
                "img-src 'self' data:");
}

TEST(Capability, ResolvesToTheGrantedCommandsOnly) {
  Context c = qel::build_context();
  const Capability& cap = c.capability;
  // The count catches a grant added or dropped that the table below does not name.
  EXPECT_EQ(cap.allowed.size(), 103u);
  // The last three rows repeat the granted show command with one thing changed each: another
  // window, a caller that is not local, a capital letter. Each change alone is enough for a
  // refusal.
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:window|show", "main", true, true},
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|hide", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:webview|create_webview_window", "main", true, false},
      {"plugin:clipboard-manager|write_text", "main", true, true},
      {"plugin:clipboard-manager|read_text", "main", true, false},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:process|exit", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:tray|set_tooltip", "main", true, true},
      {"plugin:window|show", "other", true, false},
      {"plugin:window|show", "main", false, false},
      {"plugin:Window|show", "main", true, false},
  };
  for (const auto& k : cases) EXPECT_EQ(cap.allows(k.command, k.window, k.local), k.allowed) << k.command << " " << k.window;
}

TEST(Capability, OpenerScopeAdmitsMailTelHttpAndHttpsOnly) {
  Context c = qel::build_context();
  for (const char* ok : {"https://example.com/x", "http://a", "mailto:me@example.com", "tel:+123"})
    EXPECT_TRUE(c.capability.opener_allows(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS://x", "", "data:text/html,x"})
    EXPECT_FALSE(c.capability.opener_allows(no)) << no;
}

TEST(Glob, MatchesStarsAnywhere) {
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("a*c", "abbbd"));
  EXPECT_TRUE(glob_match("main", "main"));
  // A pattern without a star has to cover the whole text, not just its start.
  EXPECT_FALSE(glob_match("main", "mainx"));
}

TEST(BuiltInConfig, BadJsonIsRefused) {
  // The first text is broken JSON. The second parses, but an empty object is not accepted as a
  // configuration either.
  EXPECT_THROW(parse_app_config("{"), std::exception);
  EXPECT_THROW(parse_app_config("{}"), std::exception);
  EXPECT_THROW(parse_capability("[]"), std::exception);
}
