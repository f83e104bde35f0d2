#pragma once
// Calls page modules the way the bridge does and records the one answer.
#include "platform/bridge/app.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qel::test {

struct Answer {
  bool ok = false;
  std::string payload;  // JSON text of the value, or the error text
  nlohmann::json value() const { return nlohmann::json::parse(payload); }
};

inline std::unique_ptr<platform::App> make_test_app() {
  platform::Context context;
  context.config.identifier = "com.qel.desktop";
  context.config.product_name = "qel-desktop";
  context.config.version = "26.10.37";
  return platform::AppBuilder().build(std::move(context));
}

// Runs `plugin|command` and returns its answer (answers of these modules come
// at once on the calling thread, which owns the default main context here).
inline Answer call_module(platform::App& app, const std::string& plugin, const std::string& command,
                          nlohmann::json args = nlohmann::json::object()) {
  auto answer = std::make_shared<Answer>();
  bool answered = false;
  platform::CommandCall call;
  call.name = "plugin:" + plugin + "|" + command;
  call.args = nlohmann::json::parse(args.dump());  // numbers typed as the bridge parses them
  call.window_label = "main";
  call.app = &app;
  call.responder = std::make_shared<platform::Responder>(call.name, [answer, &answered](bool ok, std::string payload) {
    answer->ok = ok;
    answer->payload = std::move(payload);
    answered = true;
  });
  platform::Plugin* p = app.plugin(plugin);
  EXPECT_NE(p, nullptr) << plugin;
  if (!p) return {};
  EXPECT_TRUE(p->handle(command, call)) << call.name;
  call.responder.reset();
  while (!answered && g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(answered) << call.name;
  return *answer;
}

// GTK widgets need a display; tests that make them skip without one.
inline bool have_display() {
  static bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

}  // namespace qel::test
