// The updater against the update-server stand-in (sim/update-server.mjs)
// over real https: run by updater_network_test.sh, which starts the stand-in
// and trusts its throw-away authority in a mount namespace of its own. Without
// that (QEL_TEST_UPDATE_ORIGIN unset) these tests are skipped.
#include "platform/config.h"
#include "platform/updater.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdaterNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_ = env("QEL_TEST_UPDATE_ORIGIN");
    if (origin_.empty()) GTEST_SKIP() << "needs the update-server stand-in (updater_network_test.sh)";
    config_.endpoints = {origin_ + "/linux/desktop/update.json"};
    config_.pubkey = env("QEL_TEST_UPDATE_PUBKEY");
    control("reset", json::object());
    dir_ = fs::temp_directory_path() / ("qel-updater-net-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    appimage_ = dir_ / "Qel.AppImage";
    std::ofstream(appimage_, std::ios::binary) << "old program";
    chmod(appimage_.c_str(), 0755);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // POSTs a control of the stand-in.
  void control(const std::string& op, const json& body) {
    g_autoptr(SoupSession) session = soup_session_new();
    g_autoptr(SoupMessage) message = soup_message_new("POST", (origin_ + "/__updates/" + op).c_str());
    std::string text = body.dump();
    g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
    soup_message_set_request_body_from_bytes(message, "application/json", bytes);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) answer = soup_session_send_and_read(session, message, nullptr, &error);
    ASSERT_TRUE(answer) << error->message;
    ASSERT_EQ(soup_message_get_status(message), 200u);
  }

  std::shared_ptr<PendingUpdate> check(const std::string& version = "26.10.37") {
    return UpdaterBuilder(config_, version).check();
  }

  void expect_untouched() {
    EXPECT_EQ(read_file(appimage_), "old program");
    struct stat st {};
    ASSERT_EQ(stat(appimage_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
  }

  std::string origin_;
  UpdaterConfig config_;
  fs::path dir_, appimage_;
};

TEST_F(UpdaterNetwork, ChecksAChannelAndOffersOnlyANewerRelease) {
  auto update = check();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->release().version, "26.10.39");
  EXPECT_EQ(update->release().url, origin_ + "/files/qel-desktop-26.10.39-x86_64.AppImage");
  json meta = update_metadata(*update, 3);
  EXPECT_EQ(meta["currentVersion"], "26.10.37");
  EXPECT_EQ(meta["body"], "Release 26.10.39");
  EXPECT_EQ(meta["date"], nullptr);
  EXPECT_EQ(meta["rawJson"]["pub_date"], "2026-12-01T00:00:00Z");

  EXPECT_FALSE(check("26.10.39"));
  EXPECT_FALSE(check("27.0.0"));

  UpdaterBuilder beta(config_, "26.10.37");
  beta.endpoints({origin_ + "/linux/beta/desktop/update.json"});
  auto beta_update = beta.check();
  ASSERT_TRUE(beta_update);
  EXPECT_EQ(beta_update->release().version, "26.11.1");

  UpdaterConfig keyless = config_;
  keyless.pubkey = "";
  EXPECT_THROW(UpdaterBuilder(keyless, "26.10.37").check(), UpdateError);

  UpdaterBuilder missing(config_, "26.10.37");
  missing.endpoints({origin_ + "/linux/nightly/desktop/update.json"});
  try {
    missing.check();
    ADD_FAILURE() << "no error";
  } catch (const UpdateError& e) {
    EXPECT_STREQ(e.what(), "Update server returned HTTP 404");
  }
}

TEST_F(UpdaterNetwork, InstallsTheVerifiedPackageInPlaceOfTheAppImage) {
  auto update = check();
  ASSERT_TRUE(update);
  std::vector<json> events;
  update->download_and_install(appimage_.string(), [&](const json& e) { events.push_back(e); });
  const std::string served = read_file(env("QEL_TEST_UPDATE_DIR") + "/files/qel-desktop-26.10.39-x86_64.AppImage");
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(read_file(appimage_), served);
  struct stat st {};
  ASSERT_EQ(stat(appimage_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", served.size()}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  uint64_t received = 0;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, served.size());
}

TEST_F(UpdaterNetwork, RefusesEveryPackageItCannotVerifyAndKeepsTheOldOne) {
  struct Case {
    const char* name;
    json signature;
    json fault;
    const char* error;
  } cases[] = {
      {"no signature", {{"mode", "none"}}, json::object(), "has no signature"},
      {"another key", {{"mode", "other-key"}}, json::object(), "another key"},
      {"other bytes", {{"mode", "other-bytes"}}, json::object(), "does not match the downloaded file"},
      {"trusted comment", {{"mode", "bad-comment"}}, json::object(), "trusted comment does not verify"},
      {"malformed", {{"mode", "malformed"}}, json::object(), "malformed"},
      {"cut short", {{"mode", "good"}}, {{"truncate", true}}, "failed"},
      {"server error", {{"mode", "good"}}, {{"status", 503}}, "Update server returned HTTP 503"},
      {"redirect to http", {{"mode", "good"}}, {{"redirect_http", true}}, "not https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control("signature", c.signature);
    control("fault", c.fault);
    auto update = check();
    ASSERT_TRUE(update);
    try {
      update->download_and_install(appimage_.string(), {});
      ADD_FAILURE() << "installed";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    expect_untouched();
  }
}

}  // namespace
}  // namespace qel::platform
