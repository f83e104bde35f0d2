#pragma once
// Starting the program anew from another file once this process has ended.

namespace qel::platform {

// Starts `path` as a new process as soon as this process has ended (so that
// it does not meet this one on the bus), without any of this process's open
// files. False when that could not be arranged; nothing is started then.
bool launch_after_exit(const char* path);

}  // namespace qel::platform
