/*
 * Builds the window and event modules, in that order, and hands their ownership to the caller.
 */
#include "platform/core_modules.h"

namespace qel::platform {

std::vector<std::unique_ptr<Plugin>> core_modules() {
  std::vector<std::unique_ptr<Plugin>> modules;
  modules.push_back(make_window_module());
  modules.push_back(make_event_module());
  return modules;
}

}  // namespace qel::platform
