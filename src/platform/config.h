#pragma once
// The built-in configuration and the capability of window "main", as the
// shell uses them. Both are parsed from the JSON in config/, compiled in.
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool center = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, focus = true, focusable = true, transparent = false;
  bool visible = true, decorations = true, always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false, shadow = true;
  bool drag_drop_enabled = true, incognito = false, javascript_enabled = true, allow_link_preview = true;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  std::array<int, 4> background_color{255, 255, 255, 255};
};

struct SecurityConfig {
  std::vector<std::string> bridge_origins;
  std::vector<std::string> daemon_sources;
  std::string update_server;
  std::string font_files;
  std::string font_styles;
};

struct TrayConfig {
  std::string id;
  std::string icon_path;
  bool icon_as_template = false;
  bool show_menu_on_left_click = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // with {updateServer} resolved
  std::string pubkey;                  // minisign public key file, base64
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  TrayConfig tray;
  UpdaterConfig updater;
};

struct Capability {
  std::string identifier;
  std::set<std::string> windows;
  bool local = true;
  std::vector<std::string> permissions;
  std::set<std::string, std::less<>> allowed;  // "plugin:{plugin}|{command}"
  std::vector<std::string> opener_allow;
  std::vector<std::string> opener_deny;

  // True when the command may be called from a local page of the window.
  bool allows(std::string_view command, std::string_view window_label, bool local_page) const;
  // The opener's URL scope: glob patterns with '*'.
  bool opener_allows(std::string_view url) const;
};

// Parse errors throw std::runtime_error.
AppConfig parse_app_config(std::string_view json);
Capability parse_capability(std::string_view json);

// Puts the update server's origin (also into the updater's endpoints) and the
// update signing key chosen at build time in place of the configured ones.
// Throws std::runtime_error for an origin that is not https.
void apply_update_settings(AppConfig& config, std::string_view origin, std::string_view pubkey);

// The content-security policy served with every page response.
std::string content_security_policy(const SecurityConfig& security);

// '*' matches any run of bytes, everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace qel::platform
