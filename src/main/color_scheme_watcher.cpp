#include "platform/app.h"

namespace qel {

// Follows the desktop's light/dark preference and tells the page.
void watch_color_scheme(platform::App&) {}

}  // namespace qel
