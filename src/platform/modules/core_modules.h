#pragma once
// Factories of the core page modules of the shell.
#include "platform/bridge/app.h"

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

}  // namespace qel::platform
