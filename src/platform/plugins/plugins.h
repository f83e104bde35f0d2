#pragma once
// Factories of the plugins the program registers itself.
#include "platform/bridge/app.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel::platform {

std::unique_ptr<Plugin> make_single_instance_plugin(std::function<void(App&, std::vector<std::string>, std::string)> on_second);
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_process_plugin();
std::unique_ptr<Plugin> make_clipboard_plugin();
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace qel::platform
