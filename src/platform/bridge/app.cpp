#include "platform/bridge/app.h"
#include "platform/bridge/occlusion.h"

#include "platform/runtime/desktop_guard.h"
#include "platform/runtime/heap_trim.h"
#include "platform/modules/display_text.h"
#include "platform/runtime/main_loop.h"
#include "platform/bridge/page_recovery.h"
#include "platform/bridge/page_scheme.h"
#include "platform/runtime/task_runtime.h"
#include "platform/plugins/relaunch.h"
#include "platform/bench/bench_hooks.h"
#include "platform/runtime/quit_signals.h"
#include "platform/runtime/runtime_dirs.h"
#include "platform/modules/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qel::platform {

using nlohmann::json;

// ---- resources ----------------------------------------------------------------

uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  uint32_t rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

bool ResourceTable::close(uint32_t rid) {
  std::shared_ptr<Resource> doomed;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return false;
  doomed = std::move(it->second);
  items_.erase(it);
  return true;
}

void ResourceTable::clear() {
  std::map<uint32_t, std::shared_ptr<Resource>> doomed;  // released outside the lock
  std::lock_guard lock(mutex_);
  doomed.swap(items_);
}

// ---- builder ------------------------------------------------------------------

AppBuilder::AppBuilder() : app_(new App()) {}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  app_->plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  app_->setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  app_->handler_ = std::move(handler);
  return *this;
}

std::unique_ptr<App> AppBuilder::build(Context context) {
  auto app = std::move(app_);
  app->context_ = std::move(context);
  for (auto& module : core_modules()) app->plugins_.push_back(std::move(module));
  for (auto& plugin : app->plugins_) app->plugin_index_.emplace(plugin->name(), plugin.get());
  for (auto& plugin : app->plugins_) plugin->initialize(*app);
  return app;
}

// ---- application -----------------------------------------------------------------

App::~App() = default;

Plugin* App::plugin(std::string_view name) const {
  auto it = plugin_index_.find(name);
  return it == plugin_index_.end() ? nullptr : it->second;
}

const WindowHandle* App::window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

WebKitWebView* App::automation_webview() const { return windows_.empty() ? nullptr : windows_.front()->webview; }

int App::run() {
  install_quit_signals(*this);
  guard_desktop_connections();
  // Runs that ended without their clean-up (killed, crashed) left their
  // runtime directories behind.
  spawn_blocking([] { remove_stale_runtime_dirs(runtime_dir_base()); });
  queue_on_main([this] {
    create_configured_windows();
    // The tray icon registers itself on the bus: done while the web process
    // starts, it costs the page nothing.
    tray_ = create_tray(*this, context_.config.tray, context_.tray_icon_png);
    if (setup_) setup_(*this);
  });
  start_heap_trimming();
  gtk_main();
  return 0;
}

void App::exit(int code) {
  if (tray_) tray_->remove_temp_files();
  std::fflush(stdout);
  std::fflush(stderr);
  // Local storage is written by the network process as it goes; nothing
  // else of ours needs saving.
  std::_Exit(code);
}

void App::restart() {
  // An AppImage runs from a mount of its file: the new start must come from
  // the file itself (which an update may have replaced), in a process of its
  // own once this one and the old mount have gone.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    if (launch_after_exit(appimage)) exit(0);
    std::fprintf(stderr, "qel-desktop: restart failed\n");
    return;
  }
  if (tray_) tray_->remove_temp_files();
  std::fflush(nullptr);
  char* argv[] = {const_cast<char*>("qel-desktop"), nullptr};
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "qel-desktop: restart failed\n");
}

void App::emit(std::string event, json payload) {
  json message = {{"event", std::move(event)}, {"payload", std::move(payload)}};
  eval_in_all_pages("window.__QEL__&&window.__QEL__.__event(" + message.dump(-1, ' ', false, json::error_handler_t::replace) +
                    ")");
}

void App::call_page_callback(std::string_view label, uint64_t callback_id, json payload) {
  std::string script = "window.__QEL__&&window.__QEL__.__callback(" + std::to_string(callback_id) + "," +
                       payload.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
  run_on_main([this, label = std::string(label), script = std::move(script)] {
    if (auto* w = window(label); w && w->webview)
      webkit_web_view_evaluate_javascript(w->webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void App::eval_in_all_pages(std::string script) {
  run_on_main([this, script = std::move(script)] {
    for (const auto& w : windows_)
      if (w->webview)
        webkit_web_view_evaluate_javascript(w->webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// ---- windows and web views ------------------------------------------------------------

namespace {

// A call's way back to the page: the reply and the script context its answer
// is made in, both held until the answer is given.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~PageReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(js_);
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // The answer is one string: 'o' and the JSON text of the value, or 'e' and
  // the error text.
  void answer(bool ok, std::string payload) const {
    payload.insert(payload.begin(), ok ? 'o' : 'e');
    // From bytes, so that an error text with a NUL in it arrives whole.
    g_autoptr(GBytes) bytes = g_bytes_new(payload.data(), payload.size());
    g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(js_, bytes);
    webkit_script_message_reply_return_value(reply_, value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

GdkPixbuf* pixbuf_from_png(std::string_view png) {
  if (png.empty()) return nullptr;
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  return gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
}

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.size() > kPageOrigin.size() && u.starts_with(kPageOrigin) && u[kPageOrigin.size()] == '/';
}

// Keeps the web view on the embedded page: every navigation elsewhere, new
// windows and dropped files included, is cancelled.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
#ifdef QEL_AUTOMATION
  return FALSE;
#else
  return TRUE;  // no browser menu in the product
#endif
}

// The directory of the module the web process loads (see
// src/web_extension): beside the program in a build tree, in the program's
// own library directory once installed. Empty when neither is there; the
// page then runs without it.
std::string web_extensions_directory() {
  g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program) return {};
  g_autofree char* dir = g_path_get_dirname(program);
  for (const char* relative : {"web-extensions", "../" QEL_INSTALL_LIBDIR "/qel-desktop/web-extensions"}) {
    g_autofree char* candidate = g_build_filename(dir, relative, nullptr);
    if (g_file_test(candidate, G_FILE_TEST_IS_DIR)) return candidate;
  }
  return {};
}

}  // namespace

void prepare_web_engine_environment() {
  // The page's script runs in the engine's first two tiers only: its
  // optimising compilers cost the web process about 8 MiB of their own code
  // and output, while the page (a few hundred lines of work a frame at most)
  // showed no longer frames or more CPU without them.
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  g_setenv("JSC_useFTLJIT", "false", FALSE);
  // The script heap's first collection otherwise waits for 32 MiB of
  // allocation: the page (about 8 MiB live) never reaches it in its first
  // minutes, and all it threw away stays in memory until then. Collections
  // of a heap that small take a few milliseconds.
  g_setenv("JSC_largeHeapSize", "8388608", FALSE);
}

void App::create_configured_windows() {
  web_context_ = webkit_web_context_get_default();
  // One page that never navigates: no back/forward page cache, a small memory cache.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (std::string dir = web_extensions_directory(); !dir.empty())
    webkit_web_context_set_web_extensions_directory(web_context_, dir.c_str());
  register_page_scheme(web_context_, context_.assets, content_security_policy(context_.config.security));
#ifdef QEL_AUTOMATION
  {  // test builds only: WebKitWebDriver drives the main web view
    automation_ = true;
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* self = static_cast<App*>(data);
                       g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "qel-desktop");
                       webkit_application_info_set_version(info, 26, 10, 37);
                       webkit_automation_session_set_application_info(session, info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          return static_cast<App*>(d)->automation_webview();
                                        }),
                                        self);
                     }),
                     this);
  }
#endif
  for (const auto& config : context_.config.windows)
    if (config.create) create_window(config);
}

WindowHandle* App::create_window(const WindowConfig& config) {
  auto handle = std::make_unique<WindowHandle>();
  handle->label = config.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  handle->window = GTK_WINDOW(window);
  gtk_window_set_title(handle->window, display_text(config.title).c_str());
  gtk_window_set_decorated(handle->window, config.decorations);
  gtk_window_set_default_size(handle->window, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width);
    hints.min_height = static_cast<int>(config.min_height);
    gtk_window_set_geometry_hints(handle->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(handle->window, config.resizable);
  if (config.center) gtk_window_set_position(handle->window, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(handle->window, config.always_on_top);
  gtk_window_set_keep_below(handle->window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(handle->window, config.skip_taskbar);
  gtk_window_set_accept_focus(handle->window, config.focusable);
  gtk_window_set_focus_on_map(handle->window, config.focus);
  gtk_window_set_deletable(handle->window, config.closable);
  if (GdkPixbuf* icon = pixbuf_from_png(context_.window_icon_png)) {
    gtk_window_set_icon(handle->window, icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      std::string(context_.page_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);

  struct MessageTarget {
    App* app;
    WindowHandle* handle;
  };
  auto* target = new MessageTarget{this, handle.get()};
  g_signal_connect_data(content, "script-message-with-reply-received::qel",
                        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) -> gboolean {
                          auto* t = static_cast<MessageTarget*>(data);
                          t->app->handle_page_message(t->handle, value, reply);
                          return TRUE;
                        }),
                        target, +[](gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); },
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qel", nullptr);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  handle->webview = WEBKIT_WEB_VIEW(view);

  WebKitSettings* settings = webkit_web_view_get_settings(handle->webview);
  webkit_settings_set_enable_javascript(settings, config.javascript_enabled);
  // One small window: painting it into a single surface costs far less
  // memory than a tree of composited layers (about 100 MiB less in the web
  // process) and, measured here, gives shorter frames and less CPU too.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The inspector only on request in test builds (QEL_DEVTOOLS=1), so that
  // tests and benchmarks run the page as the product does.
  webkit_settings_set_enable_developer_extras(settings,
#ifdef QEL_AUTOMATION
                                              g_strcmp0(g_getenv("QEL_DEVTOOLS"), "1") == 0
#else
                                              FALSE
#endif
  );
  GdkRGBA background{config.background_color[0] / 255.0, config.background_color[1] / 255.0,
                     config.background_color[2] / 255.0, config.background_color[3] / 255.0};
  webkit_web_view_set_background_color(handle->webview, &background);

#ifdef QEL_AUTOMATION
  trace_first_paint(handle->webview);
  install_bridge_bench(handle->webview);
#endif
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  watch_page_process(*this, *handle, config);
  // Closing the last window ends the program.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<App*>(data)->exit(0);
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  follow_occlusion(handle->window, view);
  std::string url = std::string(kPageOrigin) + "/" + config.url;
  webkit_web_view_load_uri(handle->webview, url.c_str());
  if (config.visible) gtk_widget_show(window);
  else gtk_widget_realize(window);

  windows_.push_back(std::move(handle));
  return windows_.back().get();
}

void App::handle_page_message(WindowHandle* handle, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<const PageReply>(raw_reply, jsc_value_get_context(value));
  Responder::Deliver deliver = [reply](bool ok, std::string payload) { reply->answer(ok, std::move(payload)); };
  // The page that sent it, even when a large message is read after a navigation.
  bool from_page = is_page_uri(webkit_web_view_get_uri(handle->webview));
  // As bytes, so that a name with a NUL in it is read whole.
  GBytes* raw = jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr;
  page_messages_.read(raw, [this, handle, from_page, deliver = std::move(deliver)](PageMessage message) mutable {
    dispatch_page_message(handle, from_page, std::move(message), std::move(deliver));
  });
}

void App::dispatch_page_message(WindowHandle* handle, bool from_page, PageMessage message, Responder::Deliver deliver) {
  if (!message.error.empty()) {
    deliver(false, std::move(message.error));
    return;
  }
  CommandCall call;
  call.app = this;
  call.window_label = handle->label;
  call.name = std::move(message.name);
  call.args = std::move(message.args);
#ifdef QEL_AUTOMATION
  if (is_bridge_bench_call(call.name)) note_bridge_message();
  static const bool trace = g_getenv("QEL_TRACE_COMMANDS") != nullptr;
  struct TraceEnd {
    bool on;
    std::string name;
    ~TraceEnd() {
      if (on) std::printf("command %s done %.1f\n", name.c_str(), ms_since_process_start());
    }
  } trace_end{trace, call.name};
  if (trace) std::printf("command %s at %.1f\n", call.name.c_str(), ms_since_process_start());
#endif
  call.responder = std::make_shared<Responder>(call.name, std::move(deliver));

  // Only the embedded page of our own origin may call anything.
  if (!from_page) {
    call.reject("Command " + call.name + " not allowed from this page");
    return;
  }

  constexpr std::string_view kPluginPrefix = "plugin:";
  if (call.name.starts_with(kPluginPrefix)) {
    if (!context_.capability.allows(call.name, handle->label, true)) {
      call.reject("Command " + call.name + " not allowed by ACL");
      return;
    }
    auto bar = call.name.find('|');
    std::string plugin_name = call.name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
    std::string command = bar == std::string::npos ? "" : call.name.substr(bar + 1);
    Plugin* plugin = this->plugin(plugin_name);
    bool handled = false;
    try {
      handled = plugin && plugin->handle(command, call);
    } catch (const std::exception& e) {
      call.reject(e.what());
      return;
    }
    if (!handled) call.reject("Command " + call.name + " not found");
    return;
  }

  if (!handler_ || !handler_(call)) call.reject("Command " + call.name + " not found");
}

}  // namespace qel::platform
