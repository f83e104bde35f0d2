// save_support_attachment: writes an attachment from the page into the
// download folder and shows it in the file manager.
#include "support_attachment/support_attachment.h"

#include "main/commands.h"
#include "platform/task_runtime.h"

namespace qel {

void save_support_attachment_command(const CommandCall& call) {
  std::string name = platform::arg_string(call, "name");
  std::vector<uint8_t> data = platform::arg_bytes(call, "data");

  std::optional<std::string> directory = download_directory();
  if (!directory) {
    call.reject("unknown path");
    return;
  }
  SavedAttachment saved = platform::run_blocking(
      [&directory, &name, &data] { return write_attachment_file(*directory, name, data); });
  if (!saved.ok()) {
    call.reject(saved.error);
    return;
  }
  // The file is there: answer now, and let the file manager take the time
  // it needs to come up.
  call.resolve(nullptr);
  if (!saved.path.empty()) {
    platform::spawn_blocking([path = std::move(saved.path)] { reveal_in_file_manager(path); });
  }
}

}  // namespace qel
