// Page module "app": what the application is, and the desktop theme's change
// events ("window-theme-changed", payload "dark" or "light").
#include "platform/modules/core_modules.h"

#include <set>

namespace qel::platform {

using nlohmann::json;

namespace {

std::string desktop_theme(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  g_autofree char* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  std::string name = theme ? theme : "";
  bool dark = prefer_dark || (name.size() >= 5 && g_ascii_strcasecmp(name.c_str() + name.size() - 5, "-dark") == 0) ||
              name.ends_with(":dark");
  return dark ? "dark" : "light";
}

struct ThemeWatch {
  App* app;
  std::string last;
};

void on_theme_notify(GtkSettings* settings, GParamSpec*, gpointer data) {
  auto* watch = static_cast<ThemeWatch*>(data);
  std::string theme = desktop_theme(settings);
  if (theme == watch->last) return;  // both properties may change for one switch
  watch->last = theme;
  watch->app->emit("window-theme-changed", theme);
}

class AppModule final : public Plugin {
 public:
  std::string name() const override { return "app"; }

  void initialize(App& app) override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;  // no display (tests)
    auto* watch = new ThemeWatch{&app, desktop_theme(settings)};  // lives as long as the settings
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_notify), watch);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_notify), watch);
  }

  bool handle(const std::string& command, CommandCall& call) override {
    const AppConfig& config = call.app->config();
    if (command == "name") call.resolve(config.product_name);
    else if (command == "version") call.resolve(config.version);
    else if (command == "identifier") call.resolve(config.identifier);
    else if (command == "shell_version") call.resolve(QEL_VERSION);
    else if (command == "bundle_type") call.resolve(bundle_type());
    else if (command == "register_listener" || command == "remove_listener") {
      // Application lifecycle events of another desktop; there are none here.
      answer_errors(call, [&] {
        arg_string(call, "event");
        call.resolve(nullptr);
      });
    } else
      return false;
    return true;
  }

 private:
  static json bundle_type() {
    if (g_getenv("APPIMAGE")) return "appimage";
    return nullptr;  // deb or rpm is told by the install-target command
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app_module() { return std::make_unique<AppModule>(); }

}  // namespace qel::platform
