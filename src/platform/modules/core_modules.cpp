/*
 * Builds the nine page modules in a fixed order, window first and path last, and hands the caller
 * sole ownership of each.
 */
#include "platform/modules/core_modules.h"

namespace qel::platform {

std::vector<std::unique_ptr<Plugin>> core_modules() {
  std::vector<std::unique_ptr<Plugin>> modules;
  modules.push_back(make_window_module());
  modules.push_back(make_event_module());
  modules.push_back(make_webview_module());
  modules.push_back(make_app_module());
  modules.push_back(make_image_module());
  modules.push_back(make_menu_module());
  modules.push_back(make_tray_module());
  modules.push_back(make_resources_module());
  modules.push_back(make_path_module());
  return modules;
}

}  // namespace qel::platform
