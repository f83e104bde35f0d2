#pragma once
// What the desktop refuses never ends the program: an X request that the X
// server rejects (a property too large, a window already gone) and a session
// bus that drops the connection are noted and the program goes on.
namespace qel::platform {

// Main thread, once GTK is initialised and before the main loop runs.
void guard_desktop_connections();

}  // namespace qel::platform
