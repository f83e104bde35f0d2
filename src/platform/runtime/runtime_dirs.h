#pragma once
// The program's runtime directory: one per process, named after its pid, for
// files that live only as long as the process (the tray's icon images).
#include <string>

namespace qel::platform {

// $XDG_RUNTIME_DIR when set to an absolute path, else the temporary directory.
std::string runtime_dir_base();

// "<base>/qel-desktop-<pid>".
std::string runtime_dir_for(long pid);

// Removes what earlier runs of the program left in `base` when they ended
// without cleaning up: directories "qel-desktop-<pid>" of this user whose
// process no longer exists, with the tray icon files in them. A directory
// that holds anything else keeps it (and stays). Blocking: call off the
// main thread. Returns how many directories were removed.
int remove_stale_runtime_dirs(const std::string& base);

}  // namespace qel::platform
