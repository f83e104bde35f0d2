#pragma once
// Saving a file that the page hands over into the user's download folder,
// never overwriting anything, and showing it in the file manager.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The largest attachment written: 4 MiB.
inline constexpr std::size_t kMaxAttachmentBytes = 4 * 1024 * 1024;

// True when `name` is a plain file name that is safe to create in a folder:
// 1 to 255 UTF-8 bytes, not "." or "..", not ending in a space or a full stop,
// no control characters (C0, DEL, C1) and none of < > : " / \ | ? *.
bool attachment_name_ok(std::string_view name);

// "n-name", the n-th alternative when `name` is taken (n from 1).
std::string numbered_name(std::string_view name, unsigned n);

// The download folder of the freedesktop user-directories file (the DOWNLOAD
// entry of user-dirs.dirs under XDG_CONFIG_HOME, else ~/.config). Read anew on
// every call; nothing when the file names no download folder.
std::optional<std::string> download_directory();

// "<strerror text> (os error <n>)".
std::string system_error_text(int error_number);

// Blocking. Creates `directory` (with its parents) when missing and writes
// `data` into a new file `name` there, or the first free "n-name" for n = 1 to
// 999. Nothing is ever overwritten or followed through a symbolic link, and a
// file whose write failed is removed. On success the file's canonical path;
// otherwise the error text for the page.
struct SavedAttachment {
  std::string path;   // set on success
  std::string error;  // set on failure
  bool ok() const { return error.empty(); }
};
SavedAttachment write_attachment_file(const std::string& directory, std::string_view name,
                                      const std::vector<uint8_t>& data);

// Blocking, best effort: asks the file manager (org.freedesktop.FileManager1
// ShowItems) to show the file, else the desktop portal to open its folder.
// Returns the reason when neither did.
std::optional<std::string> reveal_in_file_manager(const std::string& path);

}  // namespace qel
