// Plugin "clipboard-manager": the page may write text, never read it.
#include "platform/plugins/plugins.h"

namespace qel::platform {

namespace {

// Accepts write_text alone; any other command, reading included, returns false.
class ClipboardPlugin final : public Plugin {
 public:
  std::string name() const override { return "clipboard-manager"; }
  bool handle(const std::string& command, CommandCall& call) override {
    if (command != "write_text") return false;
    answer_errors(call, [&] {
      std::string text = arg_string(call, "text");
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      // The length is in bytes, not characters: "é" counts as 2 in UTF-8.
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      // Asks the clipboard manager to keep the text, which otherwise goes away when the program
      // ends.
      gtk_clipboard_store(clipboard);
      call.resolve(nullptr);
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace qel::platform
