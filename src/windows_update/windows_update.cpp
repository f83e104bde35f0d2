#include "main/commands.h"

namespace qel {

// The installer of another desktop platform: present here, never available.
void install_windows_update_command(const CommandCall& call) {
  platform::arg_string(call, "version");
  call.reject("This installer is only available on Windows");
}

}  // namespace qel
