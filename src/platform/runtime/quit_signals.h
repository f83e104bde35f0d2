#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the way Quit does: on the main
// loop, with the shell's clean-up, exit code 0.
namespace qel::platform {

class App;

// Main thread, before the main loop runs.
void install_quit_signals(App& app);

}  // namespace qel::platform
