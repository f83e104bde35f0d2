/*
 * Shows the tray icon by loading an AppIndicator library at run time and calling it through
 * function pointers. Creation needs a display and then the library, and gives null when either is
 * missing. Otherwise the tray writes the configured image to a file, creates the indicator and
 * activates it with an empty menu. Images reach the library as names of files in a theme
 * directory, so a new icon is written first and its name passed on afterwards. A mutex covers the
 * file bookkeeping, because the cleanup at exit may come from another thread.
 */
#include "platform/modules/tray.h"

#include "platform/bridge/app.h"
#include "platform/modules/display_text.h"
#include "platform/modules/tray_icon_files.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace qel::platform {

namespace {

// The few entry points of the AppIndicator library that we use.
struct AppIndicatorApi {
  using New = GObject* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(GObject*, int status);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetIconFull = void (*)(GObject*, const char* icon_name, const char* description);
  using SetIconThemePath = void (*)(GObject*, const char* path);
  using SetTitle = void (*)(GObject*, const char* title);

  // These repeat the library's own enum values, since its header is not included and the calls
  // take plain ints.
  static constexpr int kCategoryApplicationStatus = 0;
  static constexpr int kStatusPassive = 0;
  static constexpr int kStatusActive = 1;

  // None of these pointers is null in a table that load returns, so the tray calls them without
  // checking.
  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetIconFull set_icon_full = nullptr;
  SetIconThemePath set_icon_theme_path = nullptr;
  SetTitle set_title = nullptr;

  // The lookup runs once, on the first call, and its outcome is kept: after a failure later calls
  // return null without trying again. The table and the library stay loaded until the process
  // ends.
  static const AppIndicatorApi* load() {
    static const AppIndicatorApi* api = [] () -> const AppIndicatorApi* {
      void* lib = nullptr;
      for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"})
        if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
      if (!lib) return nullptr;
      auto* a = new AppIndicatorApi;
      a->create = reinterpret_cast<New>(dlsym(lib, "app_indicator_new"));
      a->set_status = reinterpret_cast<SetStatus>(dlsym(lib, "app_indicator_set_status"));
      a->set_menu = reinterpret_cast<SetMenu>(dlsym(lib, "app_indicator_set_menu"));
      a->set_icon_full = reinterpret_cast<SetIconFull>(dlsym(lib, "app_indicator_set_icon_full"));
      a->set_icon_theme_path = reinterpret_cast<SetIconThemePath>(dlsym(lib, "app_indicator_set_icon_theme_path"));
      a->set_title = reinterpret_cast<SetTitle>(dlsym(lib, "app_indicator_set_title"));
      // All or nothing: one missing symbol rejects the whole table.
      if (!a->create || !a->set_status || !a->set_menu || !a->set_icon_full || !a->set_icon_theme_path || !a->set_title) {
        delete a;
        return nullptr;
      }
      return a;
    }();
    return api;
  }
};

// Says once that the tray is not shown, whatever the reason.
void say_no_tray(const char* why) {
  // One flag serves all callers, so the first reason is the one printed and later ones are
  // dropped.
  static std::once_flag once;
  std::call_once(once, [why] { std::fprintf(stderr, "qel-desktop: %s; running without a tray icon\n", why); });
}

// Returns a new reference that the caller owns, or null when the data is empty or cannot be
// decoded. The stream borrows the bytes without copying them, so png has to stay alive until
// decoding ends, which is before the return.
GdkPixbuf* pixbuf_from_png(std::string_view png) {
  if (png.empty()) return nullptr;
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  return gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
}

std::string indicator_id(const App& app, const std::string& tray_id) {
  std::string id = app.config().product_name.empty() ? "qel-desktop" : app.config().product_name;
  return id + "-" + tray_id;
}

// Takes over the reference to the configured image, which may be null, and releases it in the
// destructor. The icon file goes when the files_ member is destroyed.
class IndicatorTray final : public Tray {
 public:
  IndicatorTray(const AppIndicatorApi* api, const App& app, const TrayConfig& config, GdkPixbuf* configured)
      : api_(api), id_(config.id.empty() ? "main" : config.id), configured_(configured),
        files_(TrayIconFiles::default_dir()) {
    std::string icon_name;
    // A failed write costs only the image: the name stays empty and the tray is still created.
    try {
      if (configured_) icon_name = files_.write(configured_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qel-desktop: %s\n", e.what());
    }
    indicator_ = api_->create(indicator_id(app, id_).c_str(), icon_name.c_str(), AppIndicatorApi::kCategoryApplicationStatus);
    // The icon is not part of an installed theme, so the library has to be told which directory
    // its name refers to.
    api_->set_icon_theme_path(indicator_, files_.dir().c_str());
    if (!icon_name.empty()) api_->set_icon_full(indicator_, icon_name.c_str(), "");
    // The indicator shows itself only once it has a menu; until the page
    // gives it one, an empty menu stands in.
    api_->set_menu(indicator_, empty_menu());
    api_->set_status(indicator_, AppIndicatorApi::kStatusActive);
    // A tray host is a StatusNotifierWatcher on the session bus.
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                              +[](GDBusConnection*, const char*, gpointer) {
                                // GLib calls this when the host goes away, and also at the start
                                // if the name has no owner.
                                say_no_tray("no tray host (StatusNotifierWatcher) on the session bus");
                              },
                              nullptr, nullptr);
  }

  ~IndicatorTray() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (menu_) g_object_unref(menu_);
    if (current_) g_object_unref(current_);
    if (configured_) g_object_unref(configured_);
    g_object_unref(indicator_);
  }

  std::string id() const override { return id_; }

  void set_icon(GdkPixbuf* icon) override {
    // Null selects the configured image; if there is none either, the icon stays as it is.
    GdkPixbuf* image = icon ? icon : configured_;
    if (!image) return;
    std::lock_guard lock(files_mutex_);
    // If this throws, the indicator and current_ still refer to the previous image.
    std::string name = files_.write(image);
    api_->set_icon_full(indicator_, name.c_str(), tooltip_.c_str());
    if (current_) g_object_unref(current_);
    current_ = GDK_PIXBUF(g_object_ref(image));
  }

  void set_menu(GtkMenu* menu) override {
    // This also covers null on a tray without a menu, where the empty one is already in place.
    if (menu == menu_) return;
    if (menu) g_object_ref(menu);
    // The library wants a menu; an empty one stands for none.
    GtkMenu* shown = menu ? menu : empty_menu();
    // The library gets the new menu before the reference to the old one is dropped.
    api_->set_menu(indicator_, shown);
    if (menu_) g_object_unref(menu_);
    menu_ = menu;
  }

  void set_tooltip(std::string_view text) override {
    // Stored even while a title is set, so that clearing the title can bring it back.
    tooltip_ = display_text(text);
    // The indicator has no tooltip of its own; hosts show its title instead.
    if (!title_set_) api_->set_title(indicator_, tooltip_.c_str());
  }
  std::string tooltip() const override { return tooltip_; }

  void set_title(std::string_view text) override {
    // Title and tooltip share one slot: with tooltip "A" and title "B" the host gets "B", and an
    // empty title returns it to "A".
    title_set_ = !text.empty();
    api_->set_title(indicator_, title_set_ ? display_text(text).c_str() : tooltip_.c_str());
  }

  void set_visible(bool visible) override {
    api_->set_status(indicator_, visible ? AppIndicatorApi::kStatusActive : AppIndicatorApi::kStatusPassive);
  }

  void set_temp_dir(std::string path) override {
    std::lock_guard lock(files_mutex_);
    // The current image is written again in the new directory. If the move throws, the indicator
    // is left untouched.
    std::string name = files_.move_to(std::move(path), current_ ? current_ : configured_);
    // The path changes before the name, so the new name is looked up in the new directory.
    api_->set_icon_theme_path(indicator_, files_.dir().c_str());
    if (!name.empty()) api_->set_icon_full(indicator_, name.c_str(), tooltip_.c_str());
  }

  void remove_temp_files() override {
    // Only files are touched here, no GTK or indicator call, which is what lets another thread do
    // it.
    std::lock_guard lock(files_mutex_);
    files_.remove_all();
  }

 private:
  GtkMenu* empty_menu() {
    // A new GTK widget has a floating reference; sinking it makes the tray the owner, so the same
    // menu can be shown again later.
    if (!empty_) empty_ = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    return empty_;
  }

  const AppIndicatorApi* api_;
  std::string id_;
  GdkPixbuf* configured_;
  // The last image shown through set_icon, with its own reference; null until then, when
  // configured_ stands in.
  GdkPixbuf* current_ = nullptr;
  TrayIconFiles files_;
  std::mutex files_mutex_;
  GObject* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  GtkMenu* empty_ = nullptr;
  std::string tooltip_;
  bool title_set_ = false;
  guint watch_ = 0;
};

}  // namespace

std::unique_ptr<Tray> create_tray(App& app, const TrayConfig& config, std::string_view icon_png) {
  // Tested before anything else because the tray builds a GTK menu, which needs a display.
  if (!gdk_display_get_default()) {
    say_no_tray("no display");
    return nullptr;
  }
  const AppIndicatorApi* api = AppIndicatorApi::load();
  if (!api) {
    say_no_tray("no tray icon library (libayatana-appindicator3 or libappindicator3) could be loaded");
    return nullptr;
  }
  // The decoded image passes to the tray; if decoding fails, the tray starts without one.
  return std::make_unique<IndicatorTray>(api, app, config, pixbuf_from_png(icon_png));
}

}  // namespace qel::platform
