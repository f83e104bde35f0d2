#include "main/commands.h"

namespace qel {

void set_unread_badge_command(const CommandCall& call) {
  platform::arg_u32(call, "count");
  call.resolve(nullptr);
}

}  // namespace qel
