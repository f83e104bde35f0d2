// Page module "resources": the page lets go of a native object it holds.
#include "platform/modules/core_modules.h"

namespace qel::platform {

namespace {

class ResourcesModule final : public Plugin {
 public:
  std::string name() const override { return "resources"; }
  bool handle(const std::string& command, CommandCall& call) override {
    if (command != "close") return false;
    answer_errors(call, [&] {
      uint32_t rid = arg_u32(call, "rid");
      if (!call.app->resources().close(rid)) throw std::runtime_error("resource id " + std::to_string(rid) + " is invalid");
      call.resolve(nullptr);
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_resources_module() { return std::make_unique<ResourcesModule>(); }

}  // namespace qel::platform
