/*
 * Takes slash-separated paths apart and puts them together again as plain text, and maps directory
 * numbers to the locations GLib reports. The functions build on one another: resolve puts the
 * working directory in front and calls join, join decides where the path starts and calls
 * normalize, and extname works on the result of basename. The directory lookup uses the same join
 * to append its tails. The splitting helpers return views into the caller's text, so the public
 * functions copy into a std::string before they return text.
 */
#include "platform/modules/path_ops.h"

#include <glib.h>

namespace qel::platform::paths {

namespace {

// Empty pieces are dropped, so "/a//b/" gives a and b. The leading slash leaves no trace in the
// result, which is why normalize asks is_absolute separately. The views are valid only as long as
// the text behind path.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    // For the last piece end is size(), so start becomes size() + 1 and the loop stops.
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The path without trailing slashes ("/" stays "/").
std::string_view trim_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The kept list works as a stack: "/a/./b/../c" pushes a and b, pops b, pushes c and comes out as
// "/a/c".
std::string normalize(std::string_view path) {
  bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  for (auto part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." is not popped, or "../.." would cancel itself out instead of staying two
      // levels up.
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!absolute) kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // Only a relative path can end up empty here, such as "a/..", because an absolute one still
  // holds its "/".
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // The test for an empty start keeps a relative first part relative; without it {"a", "b"}
    // would become "/a/b". An absolute part discards what came before: {"a", "/b", "../c"} gives
    // "/c".
    if (is_absolute(part) || joined.empty()) joined = part;
    else joined += "/" + part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  // With no parts the result is the working directory, normalised.
  std::vector<std::string> all{std::string(cwd)};
  all.insert(all.end(), parts.begin(), parts.end());
  return join(all);
}

std::string basename(std::string_view path, std::string_view ext) {
  path = trim_trailing(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string dirname(std::string_view path) {
  path = trim_trailing(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The cut can leave more slashes behind: "/a//b" is cut to "/a/" and needs this second trim to
  // become "/a".
  std::string_view dir = trim_trailing(path.substr(0, slash));
  // Nothing is left when the only slash was the leading one, as in "/a" or "/" itself.
  if (dir.empty()) return "/";
  return std::string(dir);
}

std::string extname(std::string_view path) {
  // Going through basename keeps a dot in a directory name out of the search: "a.d/b" has no
  // extension, and "a.tar.gz" gives "gz".
  std::string name = basename(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::optional<std::string> base_directory(int which, std::string_view identifier) {
  auto text = [](const char* s) -> std::optional<std::string> {
    // GLib returns null for an unset user directory or environment variable; an empty string
    // counts as missing too.
    if (!s || !*s) return std::nullopt;
    return std::string(s);
  };
  auto special = [&](GUserDirectory d) { return text(g_get_user_special_dir(d)); };
  // A missing base stays missing, so the tail alone is never returned as a relative path.
  auto under = [](std::optional<std::string> base, std::string_view tail) -> std::optional<std::string> {
    if (!base) return std::nullopt;
    return join({*base, std::string(tail)});
  };
  std::string home = g_get_home_dir();
  switch (static_cast<BaseDirectory>(which)) {
    case BaseDirectory::Audio: return special(G_USER_DIRECTORY_MUSIC);
    case BaseDirectory::Cache: return text(g_get_user_cache_dir());
    case BaseDirectory::Config: return text(g_get_user_config_dir());
    case BaseDirectory::Data:
    case BaseDirectory::LocalData: return text(g_get_user_data_dir());
    case BaseDirectory::Document: return special(G_USER_DIRECTORY_DOCUMENTS);
    case BaseDirectory::Download: return special(G_USER_DIRECTORY_DOWNLOAD);
    case BaseDirectory::Picture: return special(G_USER_DIRECTORY_PICTURES);
    case BaseDirectory::Public: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case BaseDirectory::Video: return special(G_USER_DIRECTORY_VIDEOS);
    case BaseDirectory::Resource: return std::nullopt;  // everything is built into the program
    case BaseDirectory::Temp: return text(g_get_tmp_dir());
    case BaseDirectory::AppConfig: return under(text(g_get_user_config_dir()), identifier);
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData: return under(text(g_get_user_data_dir()), identifier);
    case BaseDirectory::AppCache: return under(text(g_get_user_cache_dir()), identifier);
    case BaseDirectory::AppLog: return under(text(g_get_user_data_dir()), std::string(identifier) + "/logs");
    case BaseDirectory::Desktop: return special(G_USER_DIRECTORY_DESKTOP);
    case BaseDirectory::Executable: return join({home, ".local/bin"});
    case BaseDirectory::Font: return under(text(g_get_user_data_dir()), "fonts");
    case BaseDirectory::Home: return home;
    case BaseDirectory::Runtime: return text(g_getenv("XDG_RUNTIME_DIR"));
    case BaseDirectory::Template: return special(G_USER_DIRECTORY_TEMPLATES);
  }
  // Reached for a number that matches no enumerator.
  return std::nullopt;
}

}  // namespace qel::platform::paths
