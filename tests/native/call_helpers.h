#pragma once
// Runs native commands the way the page does: builds a CommandCall whose
// responder records the answer, and pumps the default main context (where
// answers arrive) until it is there.
#include "main/commands.h"

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qel::testing {

struct Answer {
  bool ok = false;
  std::string payload;  // JSON text of the value, or the error text
};

struct PendingCall {
  std::shared_ptr<std::optional<Answer>> answer = std::make_shared<std::optional<Answer>>();
  std::shared_ptr<int> deliveries = std::make_shared<int>(0);
};

inline platform::CommandCall make_call(const std::string& name, nlohmann::json args, PendingCall& pending) {
  platform::CommandCall call;
  call.name = name;
  // Arguments arrive as JSON text from the page; read them back the same way.
  call.args = nlohmann::json::parse(args.dump());
  call.window_label = "main";
  call.responder = std::make_shared<platform::Responder>(
      name, [answer = pending.answer, deliveries = pending.deliveries](bool ok, std::string payload) {
        ++*deliveries;
        *answer = Answer{ok, std::move(payload)};
      });
  return call;
}

// Holds the default main context for this thread, so that answers from other
// threads are always queued to it rather than run where they are made.
class MainContextOwner {
 public:
  MainContextOwner() { acquired_ = g_main_context_acquire(nullptr); }
  ~MainContextOwner() {
    if (acquired_) g_main_context_release(nullptr);
  }
  bool acquired() const { return acquired_; }

 private:
  bool acquired_ = false;
};

// Pumps the default main context until `done()` or the time limit.
template <typename Done>
bool pump_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) g_usleep(1000);
  }
  return true;
}

inline bool wait_for(const PendingCall& pending, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return pump_until([&] { return pending.answer->has_value(); }, limit);
}

// Dispatches one call and waits for its answer; nullopt when the name was not
// taken or no answer came in time.
inline std::optional<Answer> run_command(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
  MainContextOwner owner;
  PendingCall pending;
  {
    platform::CommandCall call = make_call(name, std::move(args), pending);
    if (!dispatch_command(call)) return std::nullopt;
  }
  if (!wait_for(pending)) return std::nullopt;
  return *pending.answer;
}

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
    if (!g_mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

  // Writes an executable shell script `name` holding `body` after the #! line.
  std::filesystem::path script(const std::string& name, const std::string& body) const {
    auto file = path_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A session bus of the test's own (GIO's test bus), made this process's
// session bus for the scope.
class TestBus {
 public:
  TestBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
  ~TestBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;

 private:
  GTestDBus* bus_;
};

}  // namespace qel::testing
