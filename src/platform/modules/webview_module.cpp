// Page module "webview": the web views of the windows (one per window here).
#include "platform/modules/core_modules.h"

namespace qel::platform {

using nlohmann::json;

namespace {

// Answers from GTK allocations or by driving the WebKit inspector. A command outside the four
// returns false with the call left unanswered. Except for the list, a command finds its web view
// through the window label and fails if that window has none.
class WebviewModule final : public Plugin {
 public:
  std::string name() const override { return "webview"; }
  bool handle(const std::string& command, CommandCall& call) override {
    if (command == "get_all_webviews") {
      // Runs before the label lookup, so a call that names an unknown window still gets the list.
      json list = json::array();
      for (const auto& w : call.app->windows()) list.push_back({{"windowLabel", w->label}, {"label", w->label}});
      call.resolve(list);
      return true;
    }
    if (command != "internal_toggle_devtools" && command != "webview_position" && command != "webview_size") return false;
    // The lambda captures locals by reference, so it has to run before handle returns.
    answer_errors(call, [&] {
      std::string label = has_arg(call, "label") ? arg_string(call, "label") : call.window_label;
      const WindowHandle* w = call.app->window(label);
      if (!w || !w->webview) throw std::runtime_error("webview not found");
      GtkWidget* view = GTK_WIDGET(w->webview);
      int scale = gtk_widget_get_scale_factor(view);
      if (command == "internal_toggle_devtools") {
        WebKitSettings* settings = webkit_web_view_get_settings(w->webview);
        if (!webkit_settings_get_enable_developer_extras(settings))
          throw std::runtime_error("developer tools are not available in this build");
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->webview);
        // The open state is a mark on the view object itself, so each view toggles separately;
        // setting the mark to null removes it.
        bool open = g_object_get_data(G_OBJECT(w->webview), "qel-devtools-open") != nullptr;
        if (open) webkit_web_inspector_close(inspector);
        else webkit_web_inspector_show(inspector);
        g_object_set_data(G_OBJECT(w->webview), "qel-devtools-open", open ? nullptr : GINT_TO_POINTER(1));
        call.resolve(nullptr);
      } else if (command == "webview_position") {
        GtkAllocation a;
        gtk_widget_get_allocation(view, &a);
        // Allocations are in logical pixels: x 100 at scale 2 is answered as 200.
        call.resolve({{"x", a.x * scale}, {"y", a.y * scale}});
      } else {
        GtkAllocation a;
        gtk_widget_get_allocation(view, &a);
        call.resolve({{"width", a.width * scale}, {"height", a.height * scale}});
      }
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_module() { return std::make_unique<WebviewModule>(); }

}  // namespace qel::platform
