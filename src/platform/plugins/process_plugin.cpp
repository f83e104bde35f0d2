// Plugin "process": the page ends or restarts the program.
#include "platform/plugins/plugins.h"
#include "platform/runtime/main_loop.h"

namespace qel::platform {

namespace {

// Both commands answer the page first and then queue the ending on the main loop, so the reply is
// given before shutdown begins.
class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(const std::string& command, CommandCall& call) override {
    if (command == "exit") {
      answer_errors(call, [&] {
        // A missing code means 0. A value of the wrong type throws here, before the call is
        // resolved, so the program keeps running.
        int code = has_arg(call, "code") ? static_cast<int>(call.args.at("code").get<int32_t>()) : 0;
        call.resolve(nullptr);
        App* app = call.app;
        queue_on_main([app, code] { app->exit(code); });
      });
      return true;
    }
    if (command == "restart") {
      call.resolve(nullptr);
      App* app = call.app;
      queue_on_main([app] { app->restart(); });
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace qel::platform
