// Downloading and verifying a large update package with the updater, against
// the update-server stand-in (bench/updater_download.sh starts it and trusts
// its authority). Prints the time, the throughput, the growth of the peak
// resident memory, the progress events per second and the longest stall of
// a main loop running beside the download (the window's thread).
//   updater_download ORIGIN PUBKEY_BASE64 TARGET_FILE
#include "platform/config.h"
#include "platform/updater.h"

#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

using namespace qel::platform;
using Clock = std::chrono::steady_clock;

static long rss_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ORIGIN PUBKEY_BASE64 TARGET_FILE\n", argv[0]);
    return 2;
  }
  UpdaterConfig config;
  config.endpoints = {std::string(argv[1]) + "/linux/desktop/update.json"};
  config.pubkey = argv[2];
  auto update = UpdaterBuilder(config, "26.10.37").check();
  if (!update) {
    std::fprintf(stderr, "no update offered\n");
    return 1;
  }

  const long rss_before = rss_kib("VmRSS:");
  // The kernel's peak counter starts again from the current size.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long hwm_before = rss_kib("VmHWM:");

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<long> max_gap_us{0};
  auto last = Clock::now();
  g_timeout_add(16, +[](gpointer data) -> gboolean {
    auto* ctx = static_cast<std::pair<std::atomic<long>*, Clock::time_point*>*>(data);
    auto now = Clock::now();
    long gap = std::chrono::duration_cast<std::chrono::microseconds>(now - *ctx->second).count();
    if (gap > ctx->first->load()) ctx->first->store(gap);
    *ctx->second = now;
    return G_SOURCE_CONTINUE;
  }, new std::pair<std::atomic<long>*, Clock::time_point*>(&max_gap_us, &last));

  int events = 0;
  uint64_t size = 0;
  std::string error;
  const auto start = Clock::now();
  std::thread worker([&] {
    try {
      update->download_and_install(argv[3], [&](const nlohmann::json& e) {
        ++events;
        if (e["event"] == "Started" && e["data"]["contentLength"].is_number()) size = e["data"]["contentLength"];
      });
    } catch (const std::exception& e) {
      error = e.what();
    }
    g_idle_add(+[](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop);
  });
  g_main_loop_run(loop);
  worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!error.empty()) {
    std::fprintf(stderr, "update failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("package: %.1f MB in %.2f s: %.1f MB/s\n", size / 1e6, seconds, size / 1e6 / seconds);
  std::printf("resident memory: %ld KiB before, peak %ld KiB during: growth %.1f MB\n", rss_before, rss_kib("VmHWM:"),
              (rss_kib("VmHWM:") - std::max(rss_before, hwm_before)) / 1024.0);
  std::printf("progress events: %d in %.2f s: %.1f per second\n", events, seconds, events / seconds);
  std::printf("longest main-loop stall: %.1f ms\n", max_gap_us.load() / 1000.0);
  return 0;
}
