#pragma once
// Factories of the core page modules and the plugins of the shell.
#include "platform/app.h"

#include <memory>

namespace qel::platform {

std::unique_ptr<Plugin> make_window_module();
std::unique_ptr<Plugin> make_event_module();

// Plugins the program registers itself.
std::unique_ptr<Plugin> make_single_instance_plugin(std::function<void(App&, std::vector<std::string>, std::string)> on_second);
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_clipboard_plugin();
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace qel::platform
