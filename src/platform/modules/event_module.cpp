// Page module "event": listeners live in the page; the native side checks
// names and relays emitted events to every page.
#include "platform/modules/core_modules.h"

namespace qel::platform {

namespace {

// Accepts one or more ASCII letters, digits or the four listed marks, so `menu:item/1` passes
// while an empty name, a space or a dot does not.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

class EventModule final : public Plugin {
 public:
  std::string name() const override { return "event"; }
  bool handle(const std::string& command, CommandCall& call) override {
    // Unknown commands return false before the call is touched.
    if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") return false;
    answer_errors(call, [&] {
      if (command == "listen" || command == "unlisten") {
        std::string event = arg_string(call, "event");
        if (!valid_event_name(event))
          throw std::runtime_error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        // `listen` answers with the handler value the page sent, which the page can use as its
        // listener's id; `unlisten` answers null. Nothing is stored here, so both only need a
        // valid name.
        call.resolve(command == "listen" ? arg_json(call, "handler") : nlohmann::json());
      } else if (command == "emit" || command == "emit_to") {
        std::string event = arg_string(call, "event");
        if (!valid_event_name(event))
          throw std::runtime_error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
        // A missing payload is relayed as null, so pages receive the event either way.
        call.app->emit(event, call.args.value("payload", nlohmann::json()));
        call.resolve(nullptr);
      }
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_event_module() { return std::make_unique<EventModule>(); }

}  // namespace qel::platform
