#include "platform/modules/display_text.h"

#include <glib.h>

namespace qel::platform {

std::string display_text(std::string_view text, size_t limit) {
  if (limit == 0) return {};
  // Native texts end at a NUL anyway.
  text = text.substr(0, text.find('\0'));
  std::string valid;
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    g_autofree char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    valid = fixed;
    text = valid;
  }
  // Walks at most `limit` characters: the rest of a huge text is never read.
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* p = begin;
  const char* keep = begin;  // the end of the first `limit - 1` characters
  size_t count = 0;
  while (p < end && count < limit) {
    p = g_utf8_next_char(p);
    if (++count == limit - 1) keep = p;
  }
  if (p >= end) return std::string(text);
  return std::string(begin, keep) + "\u2026";
}

}  // namespace qel::platform
