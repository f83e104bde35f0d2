#include "support_attachment/support_attachment.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>

namespace qel {

namespace {

std::string home_directory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  return g_get_home_dir();
}

std::string config_home() {
  const char* dir = std::getenv("XDG_CONFIG_HOME");
  if (dir && *dir == '/') return dir;
  return home_directory() + "/.config";
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The value of one `XDG_DOWNLOAD_DIR="..."` line, as the user-dirs file writes
// it: "$HOME/..." (or "$HOME" alone) or an absolute path, backslash escapes
// undone, a trailing slash dropped.
std::optional<std::string> parse_value(std::string_view v) {
  v = trim_left(v);
  if (v.empty() || v.front() != '=') return std::nullopt;
  v = trim_left(v.substr(1));
  if (v.empty() || v.front() != '"') return std::nullopt;
  v.remove_prefix(1);

  std::string out;
  if (v.starts_with("$HOME")) {
    std::string_view rest = v.substr(5);
    if (!rest.empty() && rest.front() != '/' && rest.front() != '"') return std::nullopt;
    out = home_directory();
    v = rest;
  } else if (v.empty() || v.front() != '/') {
    return std::nullopt;
  }
  bool closed = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && i + 1 < v.size()) c = v[++i];
    out += c;
  }
  if (!closed) return std::nullopt;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> download_directory() {
  std::ifstream in(config_home() + "/user-dirs.dirs");
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  while (std::getline(in, line)) {
    std::string_view l = trim_left(line);
    if (!l.starts_with(kKey)) continue;
    // A later entry replaces an earlier one.
    if (auto value = parse_value(l.substr(kKey.size()))) found = std::move(value);
  }
  return found;
}

}  // namespace qel
