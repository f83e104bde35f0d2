// The updater's checks of its own: minisign signatures (fixtures made by the
// minisign tool, see tests/data/updates/make-fixtures.sh), the release JSON,
// versions, and the replacement of the AppImage with a failure at each step.
#include "platform/config.h"
#include "platform/minisign.h"
#include "platform/replacement_file.h"
#include "platform/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const std::string& name) { return read_file(fs::path(QEL_TEST_DATA_DIR) / "updates" / name); }

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Verifies `data` the way a download does: in pieces, or whole for the legacy form.
void verify(const std::string& pub_file, const std::string& sig_file, const std::string& data) {
  MinisignVerifier v(parse_minisign_public_key(base64(pub_file)), parse_minisign_signature(base64(sig_file)));
  if (v.needs_whole_file()) {
    v.finish(bytes_of(data));
    return;
  }
  for (size_t at = 0; at < data.size(); at += 4096) v.update(bytes_of(data.substr(at, 4096)));
  v.finish();
}

TEST(Minisign, AcceptsOnlyTheConfiguredKeysSignatureOfTheseBytes) {
  const std::string pub = fixture("test.pub"), package = fixture("package.bin");
  std::string tampered_comment = fixture("package.prehashed.minisig");
  tampered_comment.replace(tampered_comment.find("file:package.bin"), 16, "file:package.BIN");
  std::string flipped_signature = fixture("package.prehashed.minisig");
  size_t line2 = flipped_signature.find('\n') + 1;
  flipped_signature[line2 + 20] = flipped_signature[line2 + 20] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string pub, sig, data;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"prehashed", pub, fixture("package.prehashed.minisig"), package, nullptr},
      {"legacy", pub, fixture("package.legacy.minisig"), package, nullptr},
      {"another key", pub, fixture("package.other-key.minisig"), package, "signed with another key"},
      {"verified with the other key", fixture("other.pub"), fixture("package.prehashed.minisig"), package,
       "signed with another key"},
      {"other bytes", pub, fixture("other.minisig"), package, "does not match the downloaded file"},
      {"one byte more", pub, fixture("package.prehashed.minisig"), package + "x", "does not match"},
      {"legacy, one byte less", pub, fixture("package.legacy.minisig"), package.substr(1), "does not match"},
      {"trusted comment changed", pub, tampered_comment, package, "trusted comment does not verify"},
      {"signature bytes changed", pub, flipped_signature, package, "does not verify"},
      {"not a signature file", pub, "hello", package, "malformed"},
      {"no trusted comment", pub, fixture("package.prehashed.minisig").substr(0, 160), package, "malformed"},
      {"not a key", "untrusted comment: x\nAAAA\n", fixture("package.prehashed.minisig"), package,
       "not a valid minisign public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error) {
      EXPECT_NO_THROW(verify(c.pub, c.sig, c.data));
      continue;
    }
    try {
      verify(c.pub, c.sig, c.data);
      ADD_FAILURE() << "accepted";
    } catch (const SignatureError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(parse_minisign_signature("!!!"), SignatureError);
  EXPECT_THROW(parse_minisign_signature(""), SignatureError);
}

TEST(UpdaterRelease, VersionsAndReleaseJson) {
  struct V {
    const char *a, *b;
    std::optional<int> order;
  } versions[] = {{"26.10.38", "26.10.37", 1}, {"26.9.99", "26.10.37", -1}, {"26.10.37", "26.10.37", 0},
                  {"26.10.38-beta.2", "26.10.38-beta.10", -1}, {"26.10.38-beta.1", "26.10.38", -1},
                  {"26.10.38+build5", "26.10.38", 0}, {"26.10", "26.10.37", std::nullopt},
                  {"v26.10.38", "26.10.37", std::nullopt}, {"26.10.x", "26.10.37", std::nullopt},
                  {"26.010.38", "26.10.37", std::nullopt}, {"", "26.10.37", std::nullopt}};
  for (const auto& v : versions) EXPECT_EQ(compare_release_versions(v.a, v.b), v.order) << v.a << " vs " << v.b;

  json by_platform = {{"version", "26.10.39"},
                      {"notes", "Fixes"},
                      {"platforms",
                       {{"linux-x86_64", {{"url", "https://u.test/a.AppImage"}, {"signature", "c2ln"}}},
                        {"windows-x86_64", {{"url", "https://u.test/a.msi"}, {"signature", "eA=="}}}}}};
  Release r = parse_release(by_platform, kUpdaterTarget);
  EXPECT_EQ(r.version, "26.10.39");
  EXPECT_EQ(r.notes, "Fixes");
  EXPECT_EQ(r.url, "https://u.test/a.AppImage");
  EXPECT_EQ(r.signature, "c2ln");

  json top_level = {{"version", "26.10.39"}, {"url", "https://u.test/b.AppImage"}};
  r = parse_release(top_level, kUpdaterTarget);
  EXPECT_EQ(r.url, "https://u.test/b.AppImage");
  EXPECT_EQ(r.signature, "");  // refused later, before anything is downloaded
  EXPECT_FALSE(r.notes);

  json bad[] = {
      {{"version", "26.10.39"}, {"url", "http://u.test/b.AppImage"}, {"signature", "x"}},
      {{"version", "26.10.39"}, {"platforms", {{"darwin-aarch64", {{"url", "https://u.test/c"}}}}}},
      {{"version", "latest"}, {"url", "https://u.test/b.AppImage"}},
      {{"url", "https://u.test/b.AppImage"}},
      json::array(),
  };
  for (const auto& j : bad) EXPECT_THROW(parse_release(j, kUpdaterTarget), UpdateError) << j.dump();
}

TEST(UpdaterRelease, OfferedUpdateMetadataIsSortedAndComplete) {
  json raw = {{"version", "26.10.39"}, {"pub_date", "2026-12-01"}, {"url", "https://u.test/x"}};
  PendingUpdate update(parse_release(raw, kUpdaterTarget), "26.10.37", "", std::chrono::seconds(30), {});
  EXPECT_EQ(update_metadata(update, 7).dump(),
            R"({"body":null,"currentVersion":"26.10.37","date":null,"rawJson":{"pub_date":"2026-12-01","url":"https://u.test/x","version":"26.10.39"},"rid":7,"version":"26.10.39"})");
}

TEST(UpdaterRelease, BuildTimeSettingsReplaceOriginAndKey) {
  AppConfig c;
  c.security.update_server = "https://updates.example";
  c.updater.endpoints = {"https://updates.example/linux/desktop/update.json"};
  apply_update_settings(c, "https://127.0.0.1:8443", "a2V5");
  EXPECT_EQ(c.security.update_server, "https://127.0.0.1:8443");
  EXPECT_EQ(c.updater.endpoints, std::vector<std::string>{"https://127.0.0.1:8443/linux/desktop/update.json"});
  EXPECT_EQ(c.updater.pubkey, "a2V5");
  EXPECT_THROW(apply_update_settings(c, "http://127.0.0.1:8443", ""), std::runtime_error);
  EXPECT_THROW(UpdaterBuilder(c.updater, "26.10.37").endpoints({"http://127.0.0.1/update.json"}), UpdateError);
}

// ---- replacing the AppImage -------------------------------------------------------------

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qel-replace-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = dir_ / "Qel.AppImage";
    std::ofstream(target_, std::ios::binary) << "old program";
    chmod(target_.c_str(), 0751);
  }
  void TearDown() override {
    chmod(dir_.c_str(), 0755);
    fs::remove_all(dir_);
  }
  // The target is the old program, with its mode, and nothing else is left.
  void expect_untouched() {
    EXPECT_EQ(read_file(target_), "old program");
    struct stat st {};
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
  }
  fs::path dir_, target_;
};

TEST_F(Replacement, CommitPutsTheNewBytesInPlaceWithTheOldMode) {
  fs::create_symlink(target_, dir_ / "link.AppImage");
  {
    ReplacementFile file((dir_ / "link.AppImage").string());
    EXPECT_EQ(file.target(), target_.string());
    file.write(bytes_of("new "));
    file.write(bytes_of("program"));
    file.sync();
    file.commit();
  }
  EXPECT_EQ(read_file(target_), "new program");
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.AppImage"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2);
}

TEST_F(Replacement, AFailureAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
  for (const char* failing : {"create", "write", "sync", "mode", "rename"}) {
    SCOPED_TRACE(failing);
    auto hook = [failing](std::string_view step) {
      if (step == failing) throw UpdateError(std::string("injected failure at ") + failing);
    };
    try {
      ReplacementFile file(target_.string(), hook);
      file.write(bytes_of("new program"));
      file.sync();
      file.commit();
      ADD_FAILURE() << "no failure";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(failing), std::string::npos);
    }
    expect_untouched();
  }
}

TEST_F(Replacement, ADownloadThatFailsVerificationIsNeverInstalled) {
  // The whole download-and-install path up to the network: a release whose
  // signature is missing, by another key, or whose trusted comment does not
  // verify is refused before a file is made.
  const std::string pubkey = base64(fixture("test.pub"));
  std::string bad_comment = fixture("package.prehashed.minisig");
  bad_comment.replace(bad_comment.find("timestamp:1"), 11, "timestamp:2");
  struct Case {
    const char* name;
    std::string key, signature;
    const char* error;
  } cases[] = {
      {"no signature", pubkey, "", "has no signature"},
      {"another key", pubkey, base64(fixture("package.other-key.minisig")), "another key"},
      {"trusted comment", pubkey, base64(bad_comment), "trusted comment"},
      {"malformed", pubkey, base64("untrusted comment: x\nnot base64\n"), "malformed"},
      {"no key in this build", "", base64(fixture("package.prehashed.minisig")), "no key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json raw = {{"version", "26.10.39"}, {"url", "https://127.0.0.1:1/never-fetched"}, {"signature", c.signature}};
    PendingUpdate update(parse_release(raw, kUpdaterTarget), "26.10.37", c.key, std::chrono::seconds(1), {});
    int events = 0;
    try {
      update.download_and_install(target_.string(), [&](const json&) { ++events; });
      ADD_FAILURE() << "installed";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(events, 0);
    expect_untouched();
  }
  EXPECT_THROW(PendingUpdate(parse_release({{"version", "26.10.39"}, {"url", "https://x.test/a"}}, kUpdaterTarget),
                             "26.10.37", pubkey, std::chrono::seconds(1), {})
                   .install(),
               UpdateError);
  expect_untouched();
}

TEST_F(Replacement, AReadOnlyFolderGivesAClearError) {
  chmod(dir_.c_str(), 0555);
  // Root writes anywhere: try as an ordinary user in a child process.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    try {
      ReplacementFile file(target_.string());
      _exit(1);
    } catch (const UpdateError& e) {
      _exit(std::string(e.what()).find("is not writable") != std::string::npos ? 0 : 2);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_untouched();
}

TEST_F(Replacement, AMissingOrOddTargetIsRefused) {
  EXPECT_THROW(ReplacementFile("/nonexistent/Qel.AppImage"), UpdateError);
  EXPECT_THROW(ReplacementFile(""), UpdateError);
  EXPECT_THROW(ReplacementFile("/tmp"), UpdateError);
}

}  // namespace
}  // namespace qel::platform
