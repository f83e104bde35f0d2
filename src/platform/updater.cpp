/*
 * Finds a newer release, downloads it with its signature checked, and puts it in place of the
 * running AppImage. UpdaterBuilder::check asks the endpoints in order and wraps a newer release in
 * a PendingUpdate. Its download streams the package into a ReplacementFile and the signature
 * verifier together, and install commits that file. The finished file is kept in downloaded_ under
 * a mutex, so install works only after a successful download. Failures are reported as
 * UpdateError.
 */
#include "platform/updater.h"

#include "platform/minisign.h"

#include <cctype>
#include <cstdlib>

namespace qel::platform {

using nlohmann::json;

namespace {

constexpr size_t kReleaseJsonLimit = 1024 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

struct Version {
  uint64_t numbers[3]{};
  std::vector<std::string> pre;  // empty for a release
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<uint64_t> read_number(std::string_view s) {
  // Eighteen digits stay below 10^18 and so fit in 64 bits. "0" is accepted but "01" is not.
  if (!all_digits(s) || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return std::strtoull(std::string(s).c_str(), nullptr, 10);
}

std::optional<Version> parse_version(std::string_view text) {
  // The build part goes first because it may hold a dash: in "1.0.0+a-b" the "b" must not be taken
  // for a pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = read_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    v.numbers[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  while (!pre.empty()) {
    size_t dot = pre.find('.');
    std::string_view part = pre.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
    v.pre.emplace_back(part);
    pre = dot == std::string_view::npos ? std::string_view{} : pre.substr(dot + 1);
  }
  return v;
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A release ranks above its own pre-releases, so 1.2.0 is newer than 1.2.0-rc.1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      // For numbers the shorter one is smaller, which puts "9" before "10" where a text comparison
      // would not. Equal lengths can then be compared as text.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
    } else if (an != bn) {
      // A numeric part ranks below one with letters, so "1" comes before "beta".
      return an ? -1 : 1;
    }
    if (int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
  }
  // When all shared parts are equal the longer list is newer: "beta" comes before "beta.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A missing key and a JSON null both count as absent; a value of another type is an error, not an
// absence.
std::optional<std::string> optional_text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw UpdateError(std::string("The release's \"") + key + "\" is not text");
  return it->get<std::string>();
}

// Batches progress pieces so that the page gets about ten events a second.
class ProgressBatcher {
 public:
  explicit ProgressBatcher(const UpdateProgress& progress) : progress_(progress) {}
  void started(std::optional<uint64_t> size) {
    if (progress_) progress_({{"event", "Started"}, {"data", {{"contentLength", size ? json(*size) : json(nullptr)}}}});
    last_ = std::chrono::steady_clock::now();
  }
  void piece(size_t length) {
    // With 4096-byte pieces at 30, 60 and 110 ms after the start, the first two only add up and
    // the third sends one event of 12288 bytes.
    pending_ += length;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ >= kProgressInterval) {
      flush();
      last_ = now;
    }
  }
  void flush() {
    if (pending_ > 0 && progress_) progress_({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
  }
  void finished() {
    // Sends what has gathered since the last event, so the chunk lengths add up to the whole body.
    flush();
    if (progress_) progress_({{"event", "Finished"}});
  }

 private:
  // Held by reference, so the callback must outlive the batcher.
  const UpdateProgress& progress_;
  uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

// Gives -1, 0 or 1 as a is older than, equal to or newer than b, and nullopt when either text is
// not a version. The pre-release parts count only when all three numbers are equal.
std::optional<int> compare_release_versions(const std::string& a, const std::string& b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (va->numbers[i] != vb->numbers[i]) return va->numbers[i] < vb->numbers[i] ? -1 : 1;
  return compare_pre(va->pre, vb->pre);
}

Release parse_release(const json& j, const std::string& target) {
  if (!j.is_object()) throw UpdateError("The release JSON is not an object");
  Release r;
  r.raw = j;
  auto version = optional_text(j, "version");
  if (!version) throw UpdateError("The release JSON has no version");
  if (!parse_version(*version)) throw UpdateError("The release's version is not valid: " + *version);
  r.version = *version;
  r.notes = optional_text(j, "notes");
  r.pub_date = optional_text(j, "pub_date");
  // Without "platforms" the url and signature are read from the top level. With it only the
  // target's entry counts, and a top-level url is no fallback.
  const json* entry = &j;
  if (auto platforms = j.find("platforms"); platforms != j.end() && !platforms->is_null()) {
    if (!platforms->is_object()) throw UpdateError("The release's \"platforms\" is not an object");
    auto it = platforms->find(target);
    if (it == platforms->end() || !it->is_object())
      throw UpdateError("The release has no package for this platform (" + target + ")");
    entry = &*it;
  }
  auto url = optional_text(*entry, "url");
  if (!url) throw UpdateError("The release has no package for this platform (" + target + ")");
  require_https(*url);
  r.url = *url;
  // A missing signature does not fail here; it becomes empty text, which download refuses.
  r.signature = optional_text(*entry, "signature").value_or("");
  return r;
}

// ---- offered update -----------------------------------------------------------------

PendingUpdate::PendingUpdate(Release release, std::string current_version, std::string pubkey,
                             std::chrono::seconds timeout, std::map<std::string, std::string> headers)
    : release_(std::move(release)),
      current_version_(std::move(current_version)),
      pubkey_(std::move(pubkey)),
      timeout_(timeout),
      headers_(std::move(headers)) {}

void PendingUpdate::download(const std::string& appimage, const UpdateProgress& progress,
                             ReplacementFile::StepHook hook) {
  // Held for the whole transfer, so an install on another thread waits until the download has
  // ended.
  std::lock_guard lock(mutex_);
  // Drops an earlier download and its temporary file first, so that a failed attempt leaves
  // nothing to install.
  downloaded_.reset();
  // Everything about the signature that does not need the package is
  // checked before a byte of it is fetched.
  if (pubkey_.empty()) throw UpdateError("This build has no key to check update signatures with");
  const MinisignPublicKey key = parse_minisign_public_key(pubkey_);
  if (release_.signature.empty()) throw UpdateError("The update has no signature");
  MinisignVerifier verifier(key, parse_minisign_signature(release_.signature));

  auto file = std::make_unique<ReplacementFile>(appimage, std::move(hook));
  ProgressBatcher batcher(progress);
  HttpGetOptions options{timeout_, headers_};
  https_get(
      release_.url, options, [&](std::optional<uint64_t> size) { batcher.started(size); },
      [&](std::span<const uint8_t> piece) {
        // The verifier gets the same bytes as the file, in the same order, so most packages need
        // not be read back unless it asks for the whole file.
        file->write(piece);
        verifier.update(piece);
        batcher.piece(piece.size());
      });
  file->sync();
  if (verifier.needs_whole_file())
    file->with_content([&](std::span<const uint8_t> content) { verifier.finish(content); });
  else
    verifier.finish();
  batcher.finished();
  // Reached only when nothing above threw. Otherwise the local pointer destroys the file object,
  // which deletes the temporary file.
  downloaded_ = std::move(file);
}

void PendingUpdate::install() {
  std::lock_guard lock(mutex_);
  if (!downloaded_) throw UpdateError("The update has not been downloaded");
  // Moved out before the commit, so the file is used once: after a success or a failure alike,
  // another install needs a new download.
  auto file = std::move(downloaded_);
  file->commit();
}

void PendingUpdate::download_and_install(const std::string& appimage, const UpdateProgress& progress,
                                         ReplacementFile::StepHook hook) {
  // Takes no lock here because both calls lock the mutex themselves.
  download(appimage, progress, std::move(hook));
  install();
}

// ---- checker --------------------------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(const UpdaterConfig& config, std::string current_version)
    : endpoints_(config.endpoints), pubkey_(config.pubkey), current_version_(std::move(current_version)) {}

UpdaterBuilder& UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  // All addresses are checked before the list is replaced, so a throw leaves the old list in
  // place.
  for (const auto& url : urls) require_https(url);
  endpoints_ = std::move(urls);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::seconds timeout) {
  timeout_ = timeout;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::header(std::string name, std::string value) {
  headers_[std::move(name)] = std::move(value);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::target(std::string target) {
  target_ = std::move(target);
  return *this;
}

// The first endpoint with a usable answer decides, and later ones are asked only after an
// UpdateError. Null means that there is nothing newer to offer.
std::shared_ptr<PendingUpdate> UpdaterBuilder::check() const {
  if (endpoints_.empty()) throw UpdateError("No update endpoint is configured");
  // A build that cannot check signatures offers nothing to install in the
  // program (the page then offers the package in the browser).
  if (pubkey_.empty()) throw UpdateError("This build has no key to check update signatures with");
  parse_minisign_public_key(pubkey_);
  std::optional<UpdateError> last;
  for (const auto& endpoint : endpoints_) {
    try {
      // Endpoints taken from the configuration have not been through the check in the endpoints
      // setter.
      require_https(endpoint);
      std::string text = https_get_text(endpoint, {timeout_, headers_}, kReleaseJsonLimit);
      // The false turns parse exceptions off. Bad JSON becomes an UpdateError instead, which the
      // catch below handles by going on to the next endpoint.
      json j = json::parse(text, nullptr, false);
      if (j.is_discarded()) throw UpdateError("The release JSON could not be read");
      Release release = parse_release(j, target_);
      auto order = compare_release_versions(release.version, current_version_);
      // With 1.4.0 running, an offered 1.4.0 gives 0 and ends the check, while 1.5.0-beta.1 gives
      // 1 and is offered. A current version that cannot be parsed also offers nothing.
      if (!order || *order <= 0) return nullptr;
      return std::make_shared<PendingUpdate>(std::move(release), current_version_, pubkey_, timeout_, headers_);
    } catch (const UpdateError& e) {
      last = e;
    }
  }
  // Always set here: the list is not empty, and each pass that neither returned nor let another
  // exception out stored its error.
  throw *last;
}

// The AppImage runtime sets APPIMAGE to the path of the package file, which is the file to
// replace.
std::string running_appimage_path() {
  const char* path = std::getenv("APPIMAGE");
  if (!path || !*path) throw UpdateError("This program does not run from an AppImage");
  return path;
}

json update_metadata(const PendingUpdate& update, uint32_t rid) {
  const Release& r = update.release();
  json out = json::object();
  out["body"] = r.notes ? json(*r.notes) : json(nullptr);
  out["currentVersion"] = update.current_version();
  out["date"] = nullptr;
  out["rawJson"] = r.raw;
  out["rid"] = rid;
  out["version"] = r.version;
  return out;
}

}  // namespace qel::platform
