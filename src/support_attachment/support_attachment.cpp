#include "main/commands.h"

namespace qel {

void save_support_attachment_command(const CommandCall& call) {
  platform::arg_string(call, "name");
  platform::arg_bytes(call, "data");
  call.reject("Invalid attachment");
}

}  // namespace qel
