/*
 * Writes one line to stderr and returns null whatever the configuration, so callers must accept
 * null.
 */
#include "platform/tray.h"

#include <cstdio>

namespace qel::platform {

std::unique_ptr<Tray> create_tray(App&, const TrayConfig&, std::string_view) {
  std::fprintf(stderr, "qel-desktop: no tray icon library loaded; running without a tray icon\n");
  return nullptr;
}

}  // namespace qel::platform
