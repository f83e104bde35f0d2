#include "main/commands.h"

namespace qel {

void default_gateway_command(const CommandCall& call) { call.resolve(nullptr); }

}  // namespace qel
