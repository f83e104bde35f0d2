#pragma once
// Our webview shell: an application with plugins, one command handler, a
// setup hook, windows that each hold one WebKit web view on the embedded
// page, events to the page, a resource table and a tray icon.
#include "platform/bridge/assets.h"
#include "platform/bridge/command.h"
#include "platform/bridge/config.h"
#include "platform/bridge/page_message.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

class App;
class Tray;

// The origin of the embedded page. Only pages of this origin reach the bridge.
inline constexpr std::string_view kPageScheme = "qel";
inline constexpr std::string_view kPageOrigin = "qel://localhost";

// A native object that the page holds by id (menus, images, updates...).
class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  uint32_t add(std::shared_ptr<Resource> resource);
  // Throws std::runtime_error when the id is unknown or of another kind.
  template <typename T>
  std::shared_ptr<T> get(uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    if (it != items_.end())
      if (auto typed = std::dynamic_pointer_cast<T>(it->second)) return typed;
    throw std::runtime_error("resource id " + std::to_string(rid) + " is invalid");
  }
  bool close(uint32_t rid);
  // Drops every resource (the page that held them is gone).
  void clear();

 private:
  mutable std::mutex mutex_;
  uint32_t next_ = 1;
  std::map<uint32_t, std::shared_ptr<Resource>> items_;
};

// A plugin answers the page commands "plugin:{name}|{command}".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once while the application is built, in registration order,
  // after the tray icon exists and before any window.
  virtual void initialize(App&) {}
  // Called on the main thread. False when the command is unknown.
  virtual bool handle(const std::string& command, CommandCall& call) = 0;
};

using SetupHook = std::function<void(App&)>;
using CommandHandler = std::function<bool(CommandCall&)>;

// Everything the application is built from (made on the context thread).
struct Context {
  AppConfig config;
  Capability capability;
  std::span<const Asset> assets;
  std::string_view page_script;  // injected into every page before its own scripts
  std::string_view window_icon_png;
  std::string_view tray_icon_png;
};

struct WindowHandle {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const { return context_.config; }
  const Capability& capability() const { return context_.capability; }
  const Context& context() const { return context_; }
  ResourceTable& resources() { return resources_; }
  Tray* tray() const { return tray_.get(); }
  Plugin* plugin(std::string_view name) const;

  // Main thread only.
  const WindowHandle* window(std::string_view label) const;
  const std::vector<std::unique_ptr<WindowHandle>>& windows() const { return windows_; }

  // Sends an event to every page; safe from any thread.
  void emit(std::string event, nlohmann::json payload);
  // Calls a page callback made by the page's `transformCallback`; any thread.
  void call_page_callback(std::string_view label, uint64_t callback_id, nlohmann::json payload);

  // Ends the process with `code` after the shell's clean-up. Any thread.
  [[noreturn]] void exit(int code);
  // Replaces the process with a new start of the same program.
  void restart();

  // Runs the GTK event loop until the process ends. Returns the exit code.
  int run();

  // Automation and tests: the web view that automation sessions drive.
  WebKitWebView* automation_webview() const;

 private:
  friend class AppBuilder;
  App() = default;
  void create_configured_windows();
  WindowHandle* create_window(const WindowConfig& config);
  void handle_page_message(WindowHandle* handle, JSCValue* value, WebKitScriptMessageReply* reply);
  void dispatch_page_message(WindowHandle* handle, bool from_page, PageMessage message, Responder::Deliver deliver);
  void eval_in_all_pages(std::string script);

  Context context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::string, Plugin*, std::less<>> plugin_index_;
  SetupHook setup_;
  CommandHandler handler_;
  ResourceTable resources_;
  std::unique_ptr<Tray> tray_;
  std::vector<std::unique_ptr<WindowHandle>> windows_;
  WebKitWebContext* web_context_ = nullptr;
  PageMessageReader page_messages_;
  bool automation_ = false;
};

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);
  // Creates the tray icon, then initialises the plugins in order. A plugin
  // may end the process here (a second instance does).
  std::unique_ptr<App> build(Context context);

 private:
  std::unique_ptr<App> app_;
};

// Core page modules, always present (window, event, webview, app, image,
// menu, tray, resources, path).
std::vector<std::unique_ptr<Plugin>> core_modules();

// Settings of the page's script engine that reach it only through the
// environment of its process, which inherits the program's: called first in
// main, while the program has a single thread. A variable the user has set
// stays as it is.
void prepare_web_engine_environment();

}  // namespace qel::platform
