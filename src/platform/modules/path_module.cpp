// Page module "path": path arithmetic and the desktop's directories.
#include "platform/modules/core_modules.h"
#include "platform/modules/path_ops.h"

#include <glib.h>

namespace qel::platform {

using nlohmann::json;

namespace {

// The result is copied into a std::string before g_autofree releases GLib's buffer, so callers
// never hold a pointer into it.
std::string current_dir() {
  g_autofree char* cwd = g_get_current_dir();
  return cwd;
}

class PathModule final : public Plugin {
 public:
  std::string name() const override { return "path"; }
  bool handle(const std::string& command, CommandCall& call) override {
    static const std::set<std::string> known = {"basename", "dirname", "extname",  "is_absolute",
                                                "join",     "normalize", "resolve", "resolve_directory"};
    // Unknown names leave before call is touched. The last else below depends on this test: it
    // takes whatever name is left to be resolve_directory, so a name added to the set needs its
    // own branch as well.
    if (!known.count(command)) return false;
    answer_errors(call, [&] {
      if (command == "basename") {
        std::string ext = has_arg(call, "ext") ? arg_string(call, "ext") : "";
        call.resolve(paths::basename(arg_string(call, "path"), ext));
      } else if (command == "dirname") {
        call.resolve(paths::dirname(arg_string(call, "path")));
      } else if (command == "extname") {
        call.resolve(paths::extname(arg_string(call, "path")));
      } else if (command == "is_absolute") {
        call.resolve(paths::is_absolute(arg_string(call, "path")));
      } else if (command == "join") {
        call.resolve(paths::join(arg_strings(call, "paths")));
      } else if (command == "normalize") {
        call.resolve(paths::normalize(arg_string(call, "path")));
      } else if (command == "resolve") {
        // The working directory goes in as the first part: with /home/u, {"a", "../b"} gives
        // /home/u/b, while {"a", "/etc"} drops it and gives /etc.
        call.resolve(paths::resolve(arg_strings(call, "paths"), current_dir()));
      } else {
        // The page's number is not range-checked here; one that matches no directory comes back as
        // nullopt and takes the error below.
        uint32_t which = arg_u32(call, "directory");
        auto dir = paths::base_directory(static_cast<int>(which), call.app->config().identifier);
        if (!dir) throw std::runtime_error("directory " + std::to_string(which) + " is not available on this desktop");
        std::string tail = has_arg(call, "path") ? arg_string(call, "path") : "";
        // Without a tail the directory is returned as reported, not normalised.
        call.resolve(tail.empty() ? *dir : paths::join({*dir, tail}));
      }
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_module() { return std::make_unique<PathModule>(); }

}  // namespace qel::platform
