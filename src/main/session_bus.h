#pragma once
// The user's session bus, reached on a private connection of the caller's.
#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

namespace qel {

// The session bus address from the environment: DBUS_SESSION_BUS_ADDRESS, else
// the user's bus socket under XDG_RUNTIME_DIR when it exists. Never starts a
// bus of its own.
std::optional<std::string> session_bus_address();

// Opens a private connection to the session bus, giving up after `timeout`.
// Uses the calling thread's default main context (which must not be run by
// another thread meanwhile); the connection's own events belong to it.
// Null when there is no bus or it does not let us in; `error`, when given,
// then receives the reason.
GDBusConnection* open_session_bus(std::chrono::milliseconds timeout, std::string* error = nullptr);

}  // namespace qel
