#include "main/commands.h"

namespace qel {

void secret_get_password_command(const CommandCall& call) {
  platform::arg_string(call, "host");
  call.resolve(nullptr);
}

void secret_set_password_command(const CommandCall& call) {
  platform::arg_string(call, "host");
  platform::arg_string(call, "password");
  call.resolve(nullptr);
}

void secret_delete_password_command(const CommandCall& call) {
  platform::arg_string(call, "host");
  call.resolve(nullptr);
}

}  // namespace qel
