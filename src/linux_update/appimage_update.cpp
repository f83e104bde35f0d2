#include "main/commands.h"

namespace qel {

void check_linux_appimage_update_command(const CommandCall& call) {
  platform::arg_string(call, "channel");
  call.resolve(nullptr);
}

}  // namespace qel
