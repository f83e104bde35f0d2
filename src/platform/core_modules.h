#pragma once
// Factories of the core page modules and the plugins of the shell.
#include "platform/app.h"

#include <memory>

namespace qel::platform {

std::unique_ptr<Plugin> make_window_module();
std::unique_ptr<Plugin> make_event_module();
std::unique_ptr<Plugin> make_webview_module();
std::unique_ptr<Plugin> make_app_module();
std::unique_ptr<Plugin> make_image_module();
std::unique_ptr<Plugin> make_menu_module();
std::unique_ptr<Plugin> make_tray_module();
std::unique_ptr<Plugin> make_resources_module();
std::unique_ptr<Plugin> make_path_module();

// Plugins the program registers itself.
std::unique_ptr<Plugin> make_single_instance_plugin(std::function<void(App&, std::vector<std::string>, std::string)> on_second);
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_clipboard_plugin();
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace qel::platform
