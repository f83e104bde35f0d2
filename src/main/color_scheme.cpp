#include "main/commands.h"

namespace qel {

void os_color_scheme_command(const CommandCall& call) { call.resolve(nullptr); }

}  // namespace qel
