/*
 * Hands an address from the page to the desktop's launcher. The plugin checks the address against
 * the app's capability before it queues a task, and the task tries the launchers in turn and
 * answers the call. Failures travel as text in an optional, where nullopt means success.
 */
#include "platform/opener.h"

#include "platform/core_modules.h"
#include "platform/task_runtime.h"

#include <glib.h>

namespace qel::platform {

// argv must hold at least the program name. The pointer array borrows the strings of argv and ends
// in the null that GLib requires; argv outlives the spawn call.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                           G_SPAWN_STDIN_FROM_DEV_NULL);
  if (g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) return std::nullopt;
  std::string message = error ? error->message : "failed to start " + argv.front();
  g_clear_error(&error);
  return message;
}

std::optional<std::string> open_url_with_desktop(const std::string& url) {
  auto first = spawn_detached({"xdg-open", url});
  if (!first) return std::nullopt;
  if (!spawn_detached({"gio", "open", url})) return std::nullopt;
  // Both launchers failed; the error of the preferred one is reported.
  return first;
}

namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  bool handle(const std::string& command, CommandCall& call) override {
    if (command != "open_url") return false;
    answer_errors(call, [&] {
      std::string url = arg_string(call, "url");
      // A program named by the page ("with") is ignored: the desktop's handler opens it.
      if (!call.app->capability().opener_allows(url)) throw std::runtime_error("Not allowed to open url " + url);
      spawn_task([call, url] {
        if (auto error = open_url_with_desktop(url)) call.reject(*error);
        else call.resolve(nullptr);
      });
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace qel::platform
