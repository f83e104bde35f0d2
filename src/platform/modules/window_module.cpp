// Page module "window": reads and drives the native windows. Every command
// takes an optional `label` (default: the calling window).
#include "platform/modules/core_modules.h"

#include <functional>
#include <map>

namespace qel::platform {

using nlohmann::json;

namespace {

json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// GDK geometry is in application pixels and is multiplied up to device pixels: 1920x1080 at scale
// 2 is reported as 3840x2160. A null monitor gives JSON null, which the monitor commands pass
// straight on.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geo;
  gdk_monitor_get_geometry(monitor, &geo);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // The model may be null; both branches are json values because the conditional needs one common
  // type.
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_json(geo.width * scale, geo.height * scale)},
          {"position", position_json(geo.x * scale, geo.y * scale)},
          {"scaleFactor", scale}};
}

// Dark means that the application prefers the dark variant or that the theme name ends in "-dark",
// in any letter case. The settings are read on each call, so a theme change shows in the next
// answer.
std::string theme_of(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  g_autofree char* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  std::string name = theme ? theme : "";
  // The length test keeps the pointer inside the string: "Adwaita-dark" has 12 characters, so the
  // comparison starts at index 7.
  bool dark = prefer_dark || (name.size() >= 5 && g_ascii_strcasecmp(name.c_str() + name.size() - 5, "-dark") == 0);
  return dark ? "dark" : "light";
}

using WindowCommand = std::function<json(const WindowHandle&, CommandCall&)>;

// The table is built on the first call and not changed afterwards, so iterators into it stay valid
// while a command runs.
const std::map<std::string, WindowCommand>& commands() {
  static const std::map<std::string, WindowCommand> table = [] {
    std::map<std::string, WindowCommand> t;
    // Adapts a function that needs just the window to the table's signature. The function is
    // captured by copy, since the entries outlive this builder.
    auto flag = [](auto fn) {
      return [fn](const WindowHandle& w, CommandCall&) -> json { return fn(w); };
    };
    // A window that is not realized yet has no GdkWindow and reports false for any state bit.
    auto state_has = [](const WindowHandle& w, GdkWindowState bit) {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
      return gw && (gdk_window_get_state(gw) & bit) != 0;
    };
    t["show"] = flag([](const WindowHandle& w) { gtk_widget_show(GTK_WIDGET(w.window)); return json(); });
    t["hide"] = flag([](const WindowHandle& w) { gtk_widget_hide(GTK_WIDGET(w.window)); return json(); });
    t["minimize"] = flag([](const WindowHandle& w) { gtk_window_iconify(w.window); return json(); });
    t["unminimize"] = flag([](const WindowHandle& w) { gtk_window_deiconify(w.window); return json(); });
    t["set_focus"] = flag([](const WindowHandle& w) { gtk_window_present(w.window); return json(); });
    t["close"] = flag([](const WindowHandle& w) { gtk_window_close(w.window); return json(); });
    // A maximized window is restored even if it is not resizable; the resizable test guards only
    // the way up.
    t["internal_toggle_maximize"] = flag([](const WindowHandle& w) {
      if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
      else if (gtk_window_get_resizable(w.window)) gtk_window_maximize(w.window);
      return json();
    });
    // The request comes from the page and not from a GTK event, so the pointer position is asked
    // from the seat and the time is GDK_CURRENT_TIME. The drag is tied to mouse button 1.
    t["start_dragging"] = flag([](const WindowHandle& w) {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      int x = 0, y = 0;
      if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
      return json();
    });
    // gboolean is an int; comparing with TRUE yields a bool, so the page gets true or false and
    // not 1 or 0.
    t["is_visible"] = flag([](const WindowHandle& w) { return json(gtk_widget_get_visible(GTK_WIDGET(w.window)) == TRUE); });
    t["is_minimized"] = flag([state_has](const WindowHandle& w) { return json(state_has(w, GDK_WINDOW_STATE_ICONIFIED)); });
    t["is_maximized"] = flag([](const WindowHandle& w) { return json(gtk_window_is_maximized(w.window) == TRUE); });
    t["is_fullscreen"] = flag([state_has](const WindowHandle& w) { return json(state_has(w, GDK_WINDOW_STATE_FULLSCREEN)); });
    t["is_focused"] = flag([](const WindowHandle& w) { return json(gtk_window_is_active(w.window) == TRUE); });
    t["is_decorated"] = flag([](const WindowHandle& w) { return json(gtk_window_get_decorated(w.window) == TRUE); });
    t["is_resizable"] = flag([](const WindowHandle& w) { return json(gtk_window_get_resizable(w.window) == TRUE); });
    // Follows resizable, in step with internal_toggle_maximize, which does not maximize a
    // fixed-size window.
    t["is_maximizable"] = flag([](const WindowHandle& w) { return json(gtk_window_get_resizable(w.window) == TRUE); });
    t["is_minimizable"] = flag([](const WindowHandle&) { return json(true); });
    t["is_closable"] = flag([](const WindowHandle& w) { return json(gtk_window_get_deletable(w.window) == TRUE); });
    t["is_enabled"] = flag([](const WindowHandle& w) { return json(gtk_widget_get_sensitive(GTK_WIDGET(w.window)) == TRUE); });
    t["is_always_on_top"] = flag([state_has](const WindowHandle& w) { return json(state_has(w, GDK_WINDOW_STATE_ABOVE)); });
    t["title"] = flag([](const WindowHandle& w) {
      const char* title = gtk_window_get_title(w.window);
      return json(title ? title : "");
    });
    t["scale_factor"] = flag([](const WindowHandle& w) { return json(gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); });
    t["theme"] = flag([](const WindowHandle& w) { return json(theme_of(GTK_WIDGET(w.window))); });
    t["inner_size"] = flag([](const WindowHandle& w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(w.webview), &a);
      // A widget that is not laid out yet has a 1x1 allocation, so a width of 1 or less means
      // there is no layout and the window's own size is used.
      if (a.width <= 1) gtk_window_get_size(w.window, &a.width, &a.height);
      return size_json(a.width * scale, a.height * scale);
    });
    t["outer_size"] = flag([](const WindowHandle& w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      int width = 0, height = 0;
      gtk_window_get_size(w.window, &width, &height);
      return size_json(width * scale, height * scale);
    });
    auto position = [](const WindowHandle& w) {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
      int x = 0, y = 0;
      gtk_window_get_position(w.window, &x, &y);
      return position_json(x * scale, y * scale);
    };
    t["inner_position"] = flag(position);
    t["outer_position"] = flag(position);
    // Without a GdkWindow there is no monitor to look up, and the answer is null.
    t["current_monitor"] = flag([](const WindowHandle& w) {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
      return gw ? monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw)) : json();
    });
    // GDK may know no primary monitor; monitor_json then answers with JSON null.
    t["primary_monitor"] = flag([](const WindowHandle&) {
      return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()));
    });
    t["available_monitors"] = flag([](const WindowHandle&) {
      json list = json::array();
      GdkDisplay* d = gdk_display_get_default();
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
      return list;
    });
    // Needs the arguments, so it is stored without flag. The casts drop fractions toward zero:
    // 1919.9 becomes 1919.
    t["monitor_from_point"] = [](const WindowHandle&, CommandCall& call) -> json {
      int x = static_cast<int>(arg_f64(call, "x")), y = static_cast<int>(arg_f64(call, "y"));
      return monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y));
    };
    t["cursor_position"] = flag([](const WindowHandle& w) {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w.window)));
      int x = 0, y = 0;
      if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      return position_json(x, y);
    });
    t["get_all_windows"] = [](const WindowHandle&, CommandCall& call) -> json {
      json labels = json::array();
      for (const auto& w : call.app->windows()) labels.push_back(w->label);
      return labels;
    };
    return t;
  }();
  return table;
}

// Dispatches through the commands() table: the name is looked up first, so an unknown command
// returns false before the call is touched, and only then is the label turned into a window.
class WindowModule final : public Plugin {
 public:
  std::string name() const override { return "window"; }
  bool handle(const std::string& command, CommandCall& call) override {
    auto it = commands().find(command);
    if (it == commands().end()) return false;
    answer_errors(call, [&] {
      std::string label = has_arg(call, "label") ? arg_string(call, "label") : call.window_label;
      const WindowHandle* w = call.app->window(label);
      if (!w) throw std::runtime_error("window not found");
      // The command runs first and its return value resolves the call; if it throws, this resolve
      // is not reached.
      call.resolve(it->second(*w, call));
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_window_module() { return std::make_unique<WindowModule>(); }

}  // namespace qel::platform
