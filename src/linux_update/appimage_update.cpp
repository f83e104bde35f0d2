#include "main/commands.h"

#include "platform/app.h"
#include "platform/task_runtime.h"
#include "platform/updater.h"

namespace qel {

namespace {

// The update listing's folder on the update server, per channel.
const char* channel_base(const std::string& channel) {
  if (channel == "stable") return "/linux/desktop/";
  if (channel == "beta") return "/linux/beta/desktop/";
  return nullptr;
}

}  // namespace

void check_linux_appimage_update_command(const CommandCall& call) {
  std::string channel = platform::arg_string(call, "channel");
  // Nothing is asked of the network for a channel that has no listing.
  const char* base = channel_base(channel);
  if (!base) throw std::runtime_error("Unknown update channel");
  const auto& config = call.app->config();
  platform::UpdaterBuilder builder(config.updater, config.version);
  builder.endpoints({config.security.update_server + base + "update.json"});
  builder.timeout(std::chrono::seconds(30));
  auto update = platform::run_blocking([&] { return builder.check(); });
  if (!update) {
    call.resolve(nullptr);
    return;
  }
  uint32_t rid = call.app->resources().add(update);
  call.resolve_text(platform::update_metadata(*update, rid).dump());
}

}  // namespace qel
