// Page module "tray": the tray icon "main", which the shell creates at start.
// The page finds it by id and gets a resource id for it.
#include "platform/modules/core_modules.h"
#include "platform/modules/image.h"
#include "platform/modules/menu.h"
#include "platform/modules/tray.h"
#include "platform/modules/tray_icon_files.h"

#include <set>

namespace qel::platform {

using nlohmann::json;

namespace {

// The page's handle on the tray icon.
class TrayHandle final : public Resource {
 public:
  explicit TrayHandle(std::string id) : id(std::move(id)) {}
  std::string id;
};

class TrayModule final : public Plugin {
 public:
  std::string name() const override { return "tray"; }

  bool handle(const std::string& command, CommandCall& call) override {
    static const std::set<std::string> known = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                                                "set_title", "set_tooltip", "set_visible"};
    if (!known.count(command)) return false;
    answer_errors(call, [&] { call.resolve(run(command, call)); });
    return true;
  }

 private:
  json run(const std::string& command, CommandCall& call) {
    App& app = *call.app;
    Tray* tray = app.tray();
    if (command == "get_by_id") {
      std::string id = arg_string(call, "id");
      if (!tray || tray->id() != id) return nullptr;
      return handle_rid(app, *tray);
    }
    if (command == "new") {
      json options = call.args.value("options", json::object());
      std::string id = options.is_object() && options.value("id", json()).is_string() ? options["id"].get<std::string>() : "";
      if (tray && id == tray->id()) throw std::runtime_error("tray icon `" + id + "` already exists");
      throw std::runtime_error("this desktop shows one tray icon only; use the tray icon `main`");
    }
    if (command == "remove_by_id") {
      std::string id = arg_string(call, "id");
      if (!tray || tray->id() != id) throw std::runtime_error("tray icon `" + id + "` not found");
      tray->set_visible(false);
      tray->set_menu(nullptr);
      menu_.reset();
      if (rid_) app.resources().close(rid_);
      rid_ = 0;
      return nullptr;
    }

    // The rest act on the icon named by `rid`.
    uint32_t rid = arg_u32(call, "rid");
    app.resources().get<TrayHandle>(rid);
    if (!tray) throw std::runtime_error("the tray icon is gone");

    if (command == "set_icon") {
      if (!has_arg(call, "icon")) {
        tray->set_icon(nullptr);
      } else {
        auto image = app.resources().get<Image>(arg_u32(call, "icon"));
        g_autoptr(GdkPixbuf) pixbuf = image->to_pixbuf();
        tray->set_icon(pixbuf);
      }
    } else if (command == "set_menu") {
      std::shared_ptr<Menu> menu;
      if (has_arg(call, "menu")) {
        const json& v = arg_json(call, "menu");
        // [rid, "Menu"] as the menu module names things, or the bare rid.
        if (v.is_array() && v.size() == 2 && v[0].is_number_unsigned() && v[1] == "Menu")
          menu = app.resources().get<Menu>(v[0].get<uint32_t>());
        else if (v.is_number_unsigned())
          menu = app.resources().get<Menu>(arg_u32(call, "menu"));
        else
          throw arg_error(call, "menu", "expected [rid, \"Menu\"] or null");
      }
      tray->set_menu(menu ? menu->gtk_menu() : nullptr);
      menu_ = std::move(menu);  // the tray's menu lives while it is shown
    } else if (command == "set_tooltip") {
      tray->set_tooltip(has_arg(call, "tooltip") ? arg_string(call, "tooltip") : "");
    } else if (command == "set_title") {
      tray->set_title(has_arg(call, "title") ? arg_string(call, "title") : "");
    } else if (command == "set_visible") {
      tray->set_visible(arg_bool(call, "visible"));
    } else if (command == "set_temp_dir_path") {
      tray->set_temp_dir(has_arg(call, "path") ? arg_string(call, "path") : TrayIconFiles::default_dir());
    } else if (command == "set_icon_as_template") {
      arg_bool(call, "asTemplate");  // template images are another desktop's
    } else if (command == "set_show_menu_on_left_click") {
      // The indicator opens its menu on any click by itself.
      arg_bool(call, "onLeft");
    }
    return nullptr;
  }

  uint32_t handle_rid(App& app, Tray& tray) {
    if (rid_) {
      try {
        app.resources().get<TrayHandle>(rid_);
        return rid_;
      } catch (const std::exception&) {
        // closed by the page; hand out a new one
      }
    }
    rid_ = app.resources().add(std::make_shared<TrayHandle>(tray.id()));
    return rid_;
  }

  uint32_t rid_ = 0;
  std::shared_ptr<Menu> menu_;
};

}  // namespace

std::unique_ptr<Plugin> make_tray_module() { return std::make_unique<TrayModule>(); }

}  // namespace qel::platform
