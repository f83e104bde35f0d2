/*
 * Turns the configuration and capability JSON into structs and answers the permission questions
 * asked of them. Required keys are read with at(), which throws when they are missing; optional
 * ones go through take, which keeps the struct's default. The update server feeds both the updater
 * endpoints and the content security policy, so apply_update_settings has to run before the policy
 * is built.
 */
#include "platform/config.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace qel::platform {

using nlohmann::json;

namespace {

// Only a missing key keeps the default. A key that is present with an unsuitable type, null
// included, throws.
template <typename T>
void take(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end()) out = it->get<T>();
}

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty, as it would match at every position and the loop would
// not end.
std::string replace_all(std::string s, std::string_view what, std::string_view with) {
  for (size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += with.size()) s.replace(pos, what.size(), with);
  return s;
}

}  // namespace

AppConfig parse_app_config(std::string_view text) {
  json j = json::parse(text);
  AppConfig c;
  c.product_name = j.at("productName").get<std::string>();
  c.version = j.at("version").get<std::string>();
  c.identifier = j.at("identifier").get<std::string>();
  for (const auto& w : j.at("windows")) {
    WindowConfig wc;
    wc.label = w.at("label").get<std::string>();
    take(w, "create", wc.create);
    take(w, "url", wc.url);
    take(w, "title", wc.title);
    take(w, "width", wc.width);
    take(w, "height", wc.height);
    take(w, "minWidth", wc.min_width);
    take(w, "minHeight", wc.min_height);
    take(w, "center", wc.center);
    take(w, "resizable", wc.resizable);
    take(w, "maximizable", wc.maximizable);
    take(w, "minimizable", wc.minimizable);
    take(w, "closable", wc.closable);
    take(w, "fullscreen", wc.fullscreen);
    take(w, "maximized", wc.maximized);
    take(w, "focus", wc.focus);
    take(w, "focusable", wc.focusable);
    take(w, "transparent", wc.transparent);
    take(w, "visible", wc.visible);
    take(w, "decorations", wc.decorations);
    take(w, "alwaysOnTop", wc.always_on_top);
    take(w, "alwaysOnBottom", wc.always_on_bottom);
    take(w, "visibleOnAllWorkspaces", wc.visible_on_all_workspaces);
    take(w, "contentProtected", wc.content_protected);
    take(w, "skipTaskbar", wc.skip_taskbar);
    take(w, "shadow", wc.shadow);
    take(w, "dragDropEnabled", wc.drag_drop_enabled);
    take(w, "incognito", wc.incognito);
    take(w, "javascriptEnabled", wc.javascript_enabled);
    take(w, "allowLinkPreview", wc.allow_link_preview);
    take(w, "zoomHotkeysEnabled", wc.zoom_hotkeys_enabled);
    take(w, "browserExtensionsEnabled", wc.browser_extensions_enabled);
    take(w, "backgroundColor", wc.background_color);
    // Tested after the defaults are in place: a window that gives no size passes as 800 by 600,
    // and only an explicit zero or negative value is refused.
    if (wc.width <= 0 || wc.height <= 0) throw std::runtime_error("window " + wc.label + " has no size");
    c.windows.push_back(std::move(wc));
  }
  const auto& s = j.at("security");
  c.security.bridge_origins = s.at("bridgeOrigins").get<std::vector<std::string>>();
  c.security.daemon_sources = s.at("daemonSources").get<std::vector<std::string>>();
  c.security.update_server = s.at("updateServer").get<std::string>();
  c.security.font_files = s.at("fontFiles").get<std::string>();
  c.security.font_styles = s.at("fontStyles").get<std::string>();
  for (const auto* origin : {&c.security.update_server, &c.security.font_files, &c.security.font_styles}) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (origin->rfind("https://", 0) != 0) throw std::runtime_error("not an https origin: " + *origin);
  }
  const auto& t = j.at("trayIcon");
  c.tray.id = t.at("id").get<std::string>();
  c.tray.icon_path = t.at("iconPath").get<std::string>();
  take(t, "iconAsTemplate", c.tray.icon_as_template);
  take(t, "showMenuOnLeftClick", c.tray.show_menu_on_left_click);
  const auto& u = j.at("updater");
  // Needs the security section read first. "{updateServer}/a" becomes the configured origin
  // followed by "/a".
  for (auto e : u.at("endpoints").get<std::vector<std::string>>())
    c.updater.endpoints.push_back(replace_all(std::move(e), "{updateServer}", c.security.update_server));
  take(u, "pubkey", c.updater.pubkey);
  return c;
}

// The origin is checked before anything changes, so a throw leaves the configuration as it was.
// The placeholders are already resolved by now, so endpoints are recognised by the old origin as
// their prefix; the rest of each is kept, and endpoints elsewhere stay untouched. The key is
// replaced even by an empty one.
void apply_update_settings(AppConfig& c, std::string_view origin, std::string_view pubkey) {
  if (origin.rfind("https://", 0) != 0) throw std::runtime_error("not an https origin: " + std::string(origin));
  const std::string old = c.security.update_server;
  for (auto& e : c.updater.endpoints)
    if (e.rfind(old, 0) == 0) e = std::string(origin) + e.substr(old.size());
  c.security.update_server = origin;
  c.updater.pubkey = pubkey;
}

Capability parse_capability(std::string_view text) {
  json j = json::parse(text);
  Capability c;
  c.identifier = j.at("identifier").get<std::string>();
  for (auto& w : j.at("windows")) c.windows.insert(w.get<std::string>());
  take(j, "local", c.local);
  c.permissions = j.at("permissions").get<std::vector<std::string>>();
  // Builds the form that allows() looks up: "close" listed under "window" becomes
  // "plugin:window|close".
  for (auto& [plugin, commands] : j.at("allowed").items())
    for (auto& cmd : commands) c.allowed.insert("plugin:" + plugin + "|" + cmd.get<std::string>());
  const auto& scope = j.at("openerScope");
  c.opener_allow = scope.at("allow").get<std::vector<std::string>>();
  take(scope, "deny", c.opener_deny);
  return c;
}

// Walks both strings once and goes back only to the latest star. With "a*c" and "abcc", the star
// first takes nothing, then "b"; the "c" after it matches too early, so the star takes "bc" and
// the last "c" completes the match.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the latest star take one more byte and retries the pattern behind it.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing; any other remainder means the text ended too soon. An empty
  // pattern matches only empty text.
  return p == pattern.size();
}

// Window labels are matched as globs, commands by exact name. An empty window set refuses every
// command.
bool Capability::allows(std::string_view command, std::string_view window_label, bool local_page) const {
  if (local && !local_page) return false;
  bool window_ok = false;
  for (const auto& pattern : windows) window_ok = window_ok || glob_match(pattern, window_label);
  return window_ok && allowed.contains(command);
}

// A deny pattern wins over an allow pattern, and a URL that matches neither is refused.
bool Capability::opener_allows(std::string_view url) const {
  for (const auto& d : opener_deny)
    if (glob_match(d, url)) return false;
  for (const auto& a : opener_allow)
    if (glob_match(a, url)) return true;
  return false;
}

std::string content_security_policy(const SecurityConfig& s) {
  // Each source brings its own leading space, so the list can follow "connect-src" directly. With
  // both lists empty, the update server is the only source left.
  std::string connect;
  for (const auto& o : s.bridge_origins) connect += " " + o;
  for (const auto& o : s.daemon_sources) connect += " " + o;
  connect += " " + s.update_server;
  return "default-src 'self'; connect-src" + connect + "; font-src " + s.font_files +
         "; style-src 'unsafe-inline' 'self' " + s.font_styles + "; img-src 'self' data:";
}

}  // namespace qel::platform
