// Plugin "updater": check, download and install of the desktop package.
// The network and the disk are used on the blocking pool; progress reaches
// the page through its callback, the answer through the call.
#include "platform/core_modules.h"
#include "platform/task_runtime.h"
#include "platform/updater.h"

namespace qel::platform {

namespace {

using nlohmann::json;

UpdateProgress page_progress(const CommandCall& call) {
  if (!has_arg(call, "onEvent")) return {};
  const json& id = call.args.at("onEvent");
  if (!id.is_number_unsigned()) throw ArgError("invalid args `onEvent` for command `" + call.name + "`: expected a callback id");
  App* app = call.app;
  return [app, label = call.window_label, callback = id.get<uint64_t>()](const json& event) {
    app->call_page_callback(label, callback, event);
  };
}

void check(const CommandCall& call) {
  UpdaterBuilder builder(call.app->config().updater, call.app->config().version);
  if (has_arg(call, "headers")) {
    const json& headers = call.args.at("headers");
    if (!headers.is_object()) throw ArgError("invalid args `headers` for command `" + call.name + "`: expected an object");
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) throw ArgError("invalid args `headers` for command `" + call.name + "`: expected text values");
      builder.header(name, value.get<std::string>());
    }
  }
  if (has_arg(call, "timeout")) {
    double ms = arg_f64(call, "timeout");
    if (!(ms > 0)) throw ArgError("invalid args `timeout` for command `" + call.name + "`: expected a positive number");
    builder.timeout(std::chrono::seconds(std::max<int64_t>(1, static_cast<int64_t>((ms + 999) / 1000))));
  }
  if (has_arg(call, "target")) builder.target(arg_string(call, "target"));
  auto update = builder.check();
  if (!update) {
    call.resolve(nullptr);
    return;
  }
  uint32_t rid = call.app->resources().add(update);
  call.resolve_text(update_metadata(*update, rid).dump());
}

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  bool handle(const std::string& command, CommandCall& call) override {
    if (command == "check") {
      spawn_blocking([call] { answer_errors(call, [&] { check(call); }); });
      return true;
    }
    if (command == "download" || command == "install" || command == "download_and_install") {
      answer_errors(call, [&] {
        auto update = call.app->resources().get<PendingUpdate>(arg_u32(call, "rid"));
        UpdateProgress progress = command == "install" ? UpdateProgress{} : page_progress(call);
        spawn_blocking([call, command, update, progress] {
          answer_errors(call, [&] {
            if (command == "install") update->install();
            else if (command == "download") update->download(running_appimage_path(), progress);
            else update->download_and_install(running_appimage_path(), progress);
            call.resolve(nullptr);
          });
        });
      });
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace qel::platform
