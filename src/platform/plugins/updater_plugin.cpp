// Plugin "updater": check, download and install of the desktop package.
#include "platform/plugins/plugins.h"

namespace qel::platform {

namespace {

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  bool handle(const std::string& command, CommandCall& call) override {
    if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
      return false;
    call.reject("The updater is not available in this build");
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace qel::platform
