/*
 * Reloads a window's page when its web process ends unexpectedly, and gives up when that happens
 * too often. One watch object per web view carries the state between two signals: a termination
 * puts the window in its down state, then either starts a reload or shows the final dialog; a
 * finished load ends the down state. Everything here runs on the main thread.
 */
#include "platform/bridge/page_recovery.h"

#include "platform/bridge/app.h"
#include "platform/modules/tray.h"

#include <cstdio>
#include <string>

namespace qel::platform {

// Times must not run backwards, since only the front is dropped. Ends at 0, 30 and 59 seconds give
// true; at 0, 30 and 60 the first has just expired, leaving two, so false.
bool CrashCounter::note(int64_t now_us) {
  times_.push_back(now_us);
  while (!times_.empty() && now_us - times_.front() >= kPageCrashWindowUs) times_.pop_front();
  return static_cast<int>(times_.size()) >= kMaxPageCrashes;
}

namespace {

// Holds copies of the config's strings, but only borrows `app` and `handle`, which must outlive
// it.
struct PageWatch {
  App* app;
  WindowHandle* handle;
  std::string url;
  std::string title;
  bool decorations;
  CrashCounter crashes;
  bool down = false;
  bool giving_up = false;
  GtkMenu* quit_menu = nullptr;

  ~PageWatch() {
    if (quit_menu) g_object_unref(quit_menu);
  }
};

const char* describe(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "went over its memory limit";
    default: return "ended";
  }
}

// A tray menu that needs no page: only Quit.
GtkMenu* native_quit_menu(PageWatch& watch) {
  if (!watch.quit_menu) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       static_cast<App*>(data)->exit(0);
                     }),
                     watch.app);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show(quit);
    // Sinking the floating reference makes the watch an owner, so one menu serves every later
    // crash.
    watch.quit_menu = GTK_MENU(g_object_ref_sink(menu));
  }
  return watch.quit_menu;
}

// The page is gone, and with it every object it held and every callback it
// had: its menus go (a click would reach the next page under a number that
// means something else there), the tray offers a native Quit, and the window
// gets the desktop's frame so that it can be closed.
void page_down(PageWatch& watch) {
  watch.down = true;
  if (Tray* tray = watch.app->tray()) tray->set_menu(native_quit_menu(watch));
  watch.app->resources().clear();
  if (!watch.decorations) gtk_window_set_decorated(watch.handle->window, TRUE);
}

// Takes back only the frame, and only where the config asked for none. The tray keeps the native
// menu until another is set.
void page_up(PageWatch& watch) {
  watch.down = false;
  if (!watch.decorations) gtk_window_set_decorated(watch.handle->window, FALSE);
}

void give_up(PageWatch& watch) {
  // Set first: from here on, further terminations and finished loads are ignored, so there is one
  // dialog and no reload.
  watch.giving_up = true;
  std::fprintf(stderr, "qel-desktop: the page stopped %d times within a minute; giving up\n", kMaxPageCrashes);
  // A hidden window cannot usefully carry a modal dialog, so the dialog then stands alone.
  GtkWindow* parent = gtk_widget_get_visible(GTK_WIDGET(watch.handle->window)) ? watch.handle->window : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "%s has to close", watch.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "Its window stopped working %d times within a minute. "
                                           "Start it again to go on.",
                                           kMaxPageCrashes);
  gtk_window_set_title(GTK_WINDOW(dialog), watch.title.c_str());
  auto quit = +[](GtkWidget*, gpointer data) { static_cast<App*>(data)->exit(kPageCrashExitCode); };
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int, gpointer data) {
                     static_cast<App*>(data)->exit(kPageCrashExitCode);
                   }),
                   watch.app);
  // Covers a dialog destroyed without a response; both ways end with the same exit code.
  g_signal_connect(dialog, "destroy", G_CALLBACK(quit), watch.app);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& watch = *static_cast<PageWatch*>(data);
  // An end that the program itself requested through WebKit is no crash and is not counted.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || watch.giving_up) return;
  std::fprintf(stderr, "qel-desktop: the page's web process %s\n", describe(reason));
  page_down(watch);
  if (watch.crashes.note(g_get_monotonic_time())) {
    give_up(watch);
    return;
  }
  webkit_web_view_load_uri(view, watch.url.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& watch = *static_cast<PageWatch*>(data);
  // Ordinary loads finish here too; only one that follows a crash has something to undo.
  if (event == WEBKIT_LOAD_FINISHED && watch.down && !watch.giving_up) page_up(watch);
}

}  // namespace

void watch_page_process(App& app, WindowHandle& handle, const WindowConfig& config) {
  auto* watch = new PageWatch{&app, &handle, std::string(kPageOrigin) + "/" + config.url,
                              config.title.empty() ? std::string("qel-desktop") : config.title, config.decorations,
                              CrashCounter{}};
  // The web view owns the watch, and both handlers below use the same pointer. A second call for
  // the same view would delete the first watch while its handlers still point to it.
  g_object_set_data_full(G_OBJECT(handle.webview), "qel-page-watch", watch,
                         +[](gpointer data) { delete static_cast<PageWatch*>(data); });
  g_signal_connect(handle.webview, "web-process-terminated", G_CALLBACK(on_terminated), watch);
  g_signal_connect(handle.webview, "load-changed", G_CALLBACK(on_load_changed), watch);
}

}  // namespace qel::platform
