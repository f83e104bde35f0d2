#pragma once
// Files compiled into the binary by the build (see cmake/embed.cmake).
#include <string_view>

namespace qel::data {
extern const std::string_view qel_config_app_json;
extern const std::string_view qel_config_capability_json;
extern const std::string_view qel_page_api_js;
extern const std::string_view qel_icon_tray_png;
extern const std::string_view qel_icon_window_png;
// The update server and the update signing key chosen when building.
extern const std::string_view qel_update_origin;
extern const std::string_view qel_update_pubkey;
}  // namespace qel::data
