#include "support_attachment/support_attachment.h"

#include <glib.h>

namespace qel {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kForbidden = "<>:\"/\\|?*";

bool is_control(gunichar c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

}  // namespace

bool attachment_name_ok(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  // Names come from JSON text and so are valid UTF-8; anything else is refused.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (is_control(c)) return false;
    if (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::string numbered_name(std::string_view name, unsigned n) {
  return std::to_string(n) + "-" + std::string(name);
}

}  // namespace qel
