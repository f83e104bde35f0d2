#pragma once
// The program's native commands. Each `*_command` runs inside a task of the
// runtime (or, for detect_install_target, inside the dispatch call), reads its
// own arguments and answers the call exactly once.
#include "platform/bridge/command.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

using platform::CommandCall;

// The command handler: true when the name is one of ours (the call is then
// answered, now or later), false otherwise.
bool dispatch_command(CommandCall& call);

// ---- install target -----------------------------------------------------------
// Asks `program option path`; true only for a normal exit with status 0. A
// probe that runs past `limit` is killed and counts as no.
bool package_owns_path(const std::string& program, const std::string& option, const std::string& path,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));
// {"format": ..., "arch": "x86_64"} as compact JSON text.
std::string detect_install_target();

// ---- https links --------------------------------------------------------------
// The trimmed URL when it is an https address by the opener's rule, else nullopt.
std::optional<std::string> accepted_https_url(std::string_view url);
void open_external_command(const CommandCall& call);

// ---- the others (each in its own subsystem's folder) ----------------------------
void os_color_scheme_command(const CommandCall& call);
void default_gateway_command(const CommandCall& call);
void set_unread_badge_command(const CommandCall& call);
void read_driver_repair_command(const CommandCall& call);
void start_driver_repair_command(const CommandCall& call);
void install_windows_update_command(const CommandCall& call);
void save_support_attachment_command(const CommandCall& call);
void check_linux_appimage_update_command(const CommandCall& call);

// Remote daemon password in the Secret Service.
void secret_get_password_command(const CommandCall& call);
void secret_set_password_command(const CommandCall& call);
void secret_delete_password_command(const CommandCall& call);

}  // namespace qel
