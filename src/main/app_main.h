#pragma once
#include "platform/bridge/app.h"

namespace qel {

// The built-in configuration, capability, icons and page script.
platform::Context build_context();
// Brings window "main" up for a second start.
void raise_main_window(platform::App& app, std::vector<std::string> argv, std::string cwd);
// Starts the colour-scheme watcher.
void setup_app(platform::App& app);
// The program's entry; does not return while the program runs.
int app_main();

}  // namespace qel
