#pragma once
// A new version of a file, written beside it and then put in its place in
// one rename: until `commit` succeeds the old file stays as it was, and a
// replacement that is dropped before that leaves nothing behind.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qel::platform {

class ReplacementFile {
 public:
  // Called with the name of each step ("create", "write", "sync", "mode",
  // "rename") before it runs; tests throw from it to fail that step.
  using StepHook = std::function<void(std::string_view step)>;

  // `target` must name an existing regular file (a symbolic link is
  // followed: the file it points to is replaced). Creates the temporary file
  // in the target's folder. Throws UpdateError.
  explicit ReplacementFile(const std::string& target, StepHook hook = {});
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& target() const { return target_; }
  const std::string& temp_path() const { return temp_; }
  uint64_t size() const { return size_; }

  void write(std::span<const uint8_t> bytes);
  // Flushes the written bytes to the disk; no more writes after this.
  void sync();
  // Runs `use` with the whole written content mapped into memory.
  void with_content(const std::function<void(std::span<const uint8_t>)>& use) const;
  // Gives the new file the old one's mode and renames it over the old one.
  void commit();

 private:
  void step(std::string_view name) const;
  std::string target_;
  std::string temp_;
  unsigned mode_ = 0755;
  int fd_ = -1;
  uint64_t size_ = 0;
  bool committed_ = false;
  StepHook hook_;
};

}  // namespace qel::platform
