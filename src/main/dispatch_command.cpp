/*
 * Turns a command name into a running command. One name is answered on the spot with ready-made
 * JSON text; the others are looked up in a fixed table and started as runtime tasks, with
 * answer_errors wrapped around the command. An unknown name returns false and leaves the call
 * unanswered.
 */
#include "main/commands.h"

#include "platform/runtime/task_runtime.h"

#include <map>

namespace qel {

namespace {

using Command = void (*)(const CommandCall&);

const std::map<std::string, Command, std::less<>>& task_commands() {
  static const std::map<std::string, Command, std::less<>> table = {
      {"open_external", open_external_command},
      {"os_color_scheme", os_color_scheme_command},
      {"default_gateway", default_gateway_command},
      {"set_unread_badge", set_unread_badge_command},
      {"read_driver_repair", read_driver_repair_command},
      {"start_driver_repair", start_driver_repair_command},
      {"install_windows_update", install_windows_update_command},
      {"save_support_attachment", save_support_attachment_command},
      {"check_linux_appimage_update", check_linux_appimage_update_command},
      {"secret_get_password", secret_get_password_command},
      {"secret_set_password", secret_set_password_command},
      {"secret_delete_password", secret_delete_password_command},
  };
  return table;
}

}  // namespace

bool dispatch_command(CommandCall& call) {
  if (call.name == "detect_install_target") {
    call.resolve_text(detect_install_target());
    return true;
  }
  auto it = task_commands().find(call.name);
  if (it == task_commands().end()) return false;
  // The task holds its own copy of the call, because it may run after this function has returned
  // and the caller's object is gone.
  platform::spawn_task([command = it->second, call]() {
    platform::answer_errors(call, [&] { command(call); });
  });
  return true;
}

}  // namespace qel
