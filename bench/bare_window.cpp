// The floor for the benchmarks: a bare GTK 3 + WebKitGTK window on a trivial
// page, with a script-message handler that answers every message at once.
// QEL_BENCH_FAIR=1: with the app's own web settings (no accelerated
// compositing, the document-viewer cache model, the app's background), the
// fair floor. QEL_BENCH_GEOMETRY=WxH+X+Y: the window's size and place (a
// window as large as the screen covers the others).
#include "platform/bench/bench_hooks.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 720);
  // g_strcmp0 accepts a null pointer, so an unset variable counts as not fair. Only the exact text
  // "1" turns the fair settings on.
  const bool fair = g_strcmp0(g_getenv("QEL_BENCH_FAIR"), "1") == 0;
  if (const char* geometry = g_getenv("QEL_BENCH_GEOMETRY")) {
    int w = 0, h = 0, x = 0, y = 0;
    // All four numbers have to parse. "800x600+0+0" gives w=800, h=600, x=0, y=0; "800x600"
    // matches only two, so the window keeps its frame and the 500 by 720 size set above.
    if (std::sscanf(geometry, "%dx%d+%d+%d", &w, &h, &x, &y) == 4) {
      gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
      gtk_window_set_default_size(GTK_WINDOW(window), w, h);
      gtk_window_move(GTK_WINDOW(window), x, y);
    }
  }
  // The cache model belongs to the web context, not to a view. The view made below names no
  // context and so uses this default one.
  if (fair) webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The part after "::" has to equal the handler name registered below, or the messages never
  // reach this callback. It is connected before the name is registered, so a message cannot come
  // in unanswered.
  g_signal_connect(content, "script-message-with-reply-received::bare",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     qel::platform::note_bridge_message();
                     // The answer has to be a value of a JavaScript context, so it borrows the one
                     // the message came from. g_autoptr drops our reference when the callback
                     // returns.
                     g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(value), "otrue");
                     webkit_script_message_reply_return_value(reply, answer);
                     return TRUE;
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  // The content manager can be given to a view only while it is constructed, hence g_object_new
  // with the property.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  WebKitWebView* web = WEBKIT_WEB_VIEW(view);
  if (fair) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(web),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // GdkRGBA channels run from 0 to 1, so the 8-bit values 6, 8 and 13 are divided by 255.
    GdkRGBA background{6 / 255.0, 8 / 255.0, 13 / 255.0, 1.0};
    webkit_web_view_set_background_color(web, &background);
  }
  qel::platform::trace_first_paint(web);

  if (const char* calls = g_getenv("QEL_BENCH_BRIDGE")) {
    // The callback below is a plain function pointer and cannot capture, so the text travels as a
    // copy on the view and is freed with it.
    g_object_set_data_full(G_OBJECT(view), "calls", g_strdup(calls), g_free);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                       // The signal comes once for each phase of a load; the script needs the
                       // finished page.
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       // The script text has to be an expression that can be called. With
                       // QEL_BENCH_BRIDGE=1000 the result ends in "(1000, () => ...)": the count
                       // goes in unquoted and is read as a number.
                       std::string script = qel::platform::bridge_bench_script() + "(" +
                                            static_cast<const char*>(g_object_get_data(G_OBJECT(v), "calls")) +
                                            ", () => window.webkit.messageHandlers.bare.postMessage('{}'))";
                       webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr);
                     }),
                     nullptr);
  }

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(web, "<!doctype html><html><body><p>Hello</p></body></html>", "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
