#pragma once
// The updater: finds a newer release of the program in a release JSON
// served over https, downloads its package beside the running AppImage,
// checks the package's minisign signature against the configured key and only
// then puts it in place of the AppImage.
#include "platform/app.h"
#include "platform/replacement_file.h"
#include "platform/update_http.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qel::platform {

// The platform key of this build in a release's "platforms".
inline constexpr const char* kUpdaterTarget = "linux-x86_64";

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // base64 of the .minisig file; empty when absent
  nlohmann::json raw;
};

// Reads a release JSON for `target`. Throws UpdateError.
Release parse_release(const nlohmann::json& release, const std::string& target);

// Compares two versions "MAJOR.MINOR.PATCH" with an optional "-prerelease"
// and "+build": -1, 0 or 1; nullopt when either is not such a version.
std::optional<int> compare_release_versions(const std::string& a, const std::string& b);

// A download's progress as the page receives it: {"event": "Started",
// "data": {"contentLength": n|null}}, {"event": "Progress", "data":
// {"chunkLength": n}}, {"event": "Finished"}.
using UpdateProgress = std::function<void(const nlohmann::json& event)>;

// An offered release, held in the resource table while the page may install it.
class PendingUpdate final : public Resource {
 public:
  PendingUpdate(Release release, std::string current_version, std::string pubkey,
                std::chrono::seconds timeout, std::map<std::string, std::string> headers);

  const Release& release() const { return release_; }
  const std::string& current_version() const { return current_version_; }

  // Downloads the package beside `appimage` and verifies it; the verified
  // file waits for `install`. Progress events are batched to at most about
  // ten a second.
  void download(const std::string& appimage, const UpdateProgress& progress,
                ReplacementFile::StepHook hook = {});
  // Puts the downloaded, verified package in place of the AppImage.
  void install();
  void download_and_install(const std::string& appimage, const UpdateProgress& progress,
                            ReplacementFile::StepHook hook = {});

 private:
  Release release_;
  std::string current_version_;
  std::string pubkey_;
  std::chrono::seconds timeout_;
  std::map<std::string, std::string> headers_;
  std::mutex mutex_;  // one download or install at a time
  std::unique_ptr<ReplacementFile> downloaded_;
};

// Builds an update checker from the updater's configuration.
class UpdaterBuilder {
 public:
  UpdaterBuilder(const UpdaterConfig& config, std::string current_version);
  // Replaces the endpoints; every one must be https. Throws UpdateError.
  UpdaterBuilder& endpoints(std::vector<std::string> urls);
  UpdaterBuilder& timeout(std::chrono::seconds timeout);
  UpdaterBuilder& header(std::string name, std::string value);
  UpdaterBuilder& target(std::string target);

  // Fetches the release JSON from the endpoints in order (the first that
  // answers wins) and answers the release when it is newer than the running
  // version. Blocks; call from a worker thread. Throws UpdateError.
  std::shared_ptr<PendingUpdate> check() const;

 private:
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  std::string current_version_;
  std::string target_ = kUpdaterTarget;
  std::chrono::seconds timeout_{30};
  std::map<std::string, std::string> headers_;
};

// The AppImage file that runs this program ($APPIMAGE). Throws UpdateError.
std::string running_appimage_path();

// The offer as the page receives it, members in sorted order.
nlohmann::json update_metadata(const PendingUpdate& update, uint32_t rid);

}  // namespace qel::platform
