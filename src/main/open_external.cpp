/*
 * Trims a URL, checks that its scheme is https and hands it to the desktop's opener; anything else
 * is rejected before the opener is called. The trimmed text is what gets opened, not the argument
 * as received.
 */
#include "main/commands.h"

#include "platform/plugins/opener.h"

#include <glib.h>

namespace qel {

namespace {

// Length of the Unicode White_Space run at the front (forward) or back of `s`.
bool is_white_space(gunichar c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  // The GLib character functions below need valid UTF-8, so invalid text comes back untrimmed.
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

std::optional<std::string> accepted_https_url(std::string_view url) {
  std::string_view t = trim(url);
  auto sep = t.find("://");
  if (sep != 5) return std::nullopt;
  if (g_ascii_strncasecmp(t.data(), "https", 5) != 0) return std::nullopt;
  return std::string(t);
}

void open_external_command(const CommandCall& call) {
  std::string url = platform::arg_string(call, "url");
  auto accepted = accepted_https_url(url);
  if (!accepted) {
    call.reject("refusing to open a non-https URL");
    return;
  }
  if (auto error = platform::open_url_with_desktop(*accepted)) call.reject(*error);
  else call.resolve(nullptr);
}

}  // namespace qel
