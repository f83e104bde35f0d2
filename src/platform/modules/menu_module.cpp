// Page module "menu": menus and their items, held by the page as resources.
// A menu item is named by `[rid, kind]`; answers about items are
// `{rid, id, kind}`.
#include "platform/modules/core_modules.h"
#include "platform/modules/image.h"
#include "platform/modules/menu.h"

#include <functional>
#include <map>

namespace qel::platform {

using nlohmann::json;

namespace {

// A page's `[rid, kind]` pair after its shape was checked; whether the resource exists and has
// that kind is left to lookup_item.
struct ItemRef {
  uint32_t rid;
  MenuKind kind;
};

MenuKind kind_arg(const CommandCall& call, const char* key = "kind") {
  std::string name = arg_string(call, key);
  auto kind = menu_kind_from_name(name);
  if (!kind) throw arg_error(call, key, "unknown menu kind `" + name + "`");
  return *kind;
}

// Turns a pair such as `[7, "Check"]` into an ItemRef. `Menu` is refused, since menus are a
// different resource type and cannot be placed in other menus.
ItemRef item_ref(const CommandCall& call, const char* key, const json& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_string())
    throw arg_error(call, key, "expected [rid, kind]");
  auto kind = menu_kind_from_name(v[1].get<std::string>());
  if (!kind || *kind == MenuKind::Menu)
    throw arg_error(call, key, "`" + v[1].get<std::string>() + "` is not a menu item kind");
  uint64_t rid = v[0].get<uint64_t>();
  // Checked before the narrowing cast, which would otherwise turn 4294967297 into rid 1.
  if (rid > UINT32_MAX) throw arg_error(call, key, "rid out of range");
  return {static_cast<uint32_t>(rid), *kind};
}

std::vector<ItemRef> item_refs(const CommandCall& call, const char* key) {
  const json& v = arg_json(call, key);
  if (!v.is_array()) throw arg_error(call, key, "expected a list of [rid, kind]");
  std::vector<ItemRef> refs;
  for (const auto& e : v) refs.push_back(item_ref(call, key, e));
  return refs;
}

// The kind sent by the page must match the item's real kind. container_arg depends on this when it
// dereferences the submenu.
std::shared_ptr<MenuItem> lookup_item(App& app, ItemRef ref) {
  auto item = app.resources().get<MenuItem>(ref.rid);
  if (item->kind() != ref.kind) throw std::runtime_error("resource id " + std::to_string(ref.rid) + " is invalid");
  return item;
}

json describe(const MenuItem& item) { return {{"rid", item.rid}, {"id", item.id()}, {"kind", menu_kind_name(item.kind())}}; }
// Null tells the page that no item was found or removed.
json describe_or_null(const std::shared_ptr<MenuItem>& item) { return item ? describe(*item) : json(); }

// The menu or submenu that a command addresses with {rid, kind}.
MenuContainer& container_arg(const CommandCall& call) {
  uint32_t rid = arg_u32(call, "rid");
  MenuKind kind = kind_arg(call);
  if (kind == MenuKind::Menu) return call.app->resources().get<Menu>(rid)->items();
  // Only items of kind Submenu have a container, and lookup_item has confirmed the kind, so the
  // pointer is not null.
  if (kind == MenuKind::Submenu) return *lookup_item(*call.app, {rid, kind})->submenu();
  throw std::runtime_error("a " + std::string(menu_kind_name(kind)) + " has no items");
}

std::shared_ptr<MenuItem> item_arg(const CommandCall& call) {
  uint32_t rid = arg_u32(call, "rid");
  MenuKind kind = kind_arg(call);
  // The part after `|` names the command: a call name ending in `|set_text` gives "a menu has no
  // set_text". Without a `|`, npos + 1 wraps to 0 and the whole name is used.
  if (kind == MenuKind::Menu) throw std::runtime_error("a menu has no " + call.name.substr(call.name.find('|') + 1));
  return lookup_item(*call.app, {rid, kind});
}

std::atomic<uint64_t> next_generated_id{1};

// A missing or null id gets a generated one, `qel-menu-1` first; another type throws. An empty
// string counts as given.
std::string id_option(const json& options) {
  if (auto it = options.find("id"); it != options.end() && !it->is_null()) {
    if (!it->is_string()) throw std::runtime_error("menu id must be a string");
    return it->get<std::string>();
  }
  return "qel-menu-" + std::to_string(next_generated_id++);
}

// Builds a menu or item from the page's options and answers `[rid, id]`. The resource is added to
// the table last, so a failed creation leaves no entry behind.
json create(CommandCall& call) {
  MenuKind kind = kind_arg(call);
  json options = call.args.value("options", json::object());
  // The default above covers only an absent key; an explicit null arrives as null and is treated
  // the same.
  if (options.is_null()) options = json::object();
  if (!options.is_object()) throw arg_error(call, "options", "expected a map");
  ResourceTable& table = call.app->resources();
  std::string id = id_option(options);

  // Children are looked up before anything is built, so a bad reference fails early.
  std::vector<std::shared_ptr<MenuItem>> children;
  if (auto it = options.find("items"); it != options.end() && !it->is_null()) {
    if (!it->is_array()) throw arg_error(call, "options", "`items` must be a list");
    for (const auto& e : *it) children.push_back(lookup_item(*call.app, item_ref(call, "options", e)));
  }

  if (kind == MenuKind::Menu) {
    auto menu = std::make_shared<Menu>(id);
    // Inserting at the current size appends, keeping the page's order. If a child is refused, the
    // local menu is destroyed and its destructor releases the children already inserted, so they
    // can be used elsewhere.
    for (auto& child : children) menu->items().insert(child, menu->items().items().size());
    uint32_t rid = table.add(menu);
    return json::array({rid, id});
  }

  MenuItemOptions o;
  o.id = id;
  if (kind == MenuKind::Predefined) {
    // Only the separator exists on this desktop.
    json which = options.value("item", json("Separator"));
    // Accepts the plain string or an object with one key, whose key is then the name, as in
    // `{"Separator": null}`. Other shapes become `?` and are refused below.
    std::string name = which.is_string() ? which.get<std::string>()
                       : which.is_object() && which.size() == 1 ? which.begin().key()
                                                                 : std::string("?");
    if (name != "Separator") throw std::runtime_error("predefined menu item `" + name + "` is not supported");
  } else {
    auto text = options.find("text");
    if (text == options.end() || !text->is_string())
      throw arg_error(call, "options", "`text` must be a string");
    o.text = text->get<std::string>();
    // Unlike `text`, these options are skipped when they have the wrong type, leaving the
    // defaults: enabled, unchecked, no accelerator.
    if (auto e = options.find("enabled"); e != options.end() && e->is_boolean()) o.enabled = e->get<bool>();
    if (auto c = options.find("checked"); c != options.end() && c->is_boolean()) o.checked = c->get<bool>();
    if (auto a = options.find("accelerator"); a != options.end() && a->is_string()) o.accelerator = a->get<std::string>();
  }
  // Without a handler `notify` stays empty and the activate handler ignores clicks.
  ClickTarget target;
  if (has_arg(call, "handler")) {
    uint64_t handler = arg_u32(call, "handler");
    // Everything is captured by value because clicks come after this call has ended. The label is
    // that of the creating window, so its page gets the callback even if the menu pops up over
    // another window.
    target.notify = [app = call.app, label = call.window_label, handler](const std::string& item_id) {
      app->call_page_callback(label, handler, item_id);
    };
  }
  auto item = std::make_shared<MenuItem>(kind, std::move(o), std::move(target));
  if (item->submenu())
    for (auto& child : children) item->submenu()->insert(child, item->submenu()->items().size());
  if (auto icon = options.find("icon"); icon != options.end() && icon->is_number_unsigned())
    item->set_icon(table.get<Image>(icon->get<uint32_t>()));
  // The item keeps its own rid so that describe can report it when the item is reached through a
  // menu instead of the table.
  item->rid = table.add(item);
  return json::array({item->rid, id});
}

void insert_all(const CommandCall& call, MenuContainer& menu, size_t position) {
  auto refs = item_refs(call, "items");
  std::vector<std::shared_ptr<MenuItem>> items;
  for (auto ref : refs) items.push_back(lookup_item(*call.app, ref));  // all found before any is moved
  // Advancing the position keeps the given order: a and b inserted at 1 into x, y give x, a, b, y.
  for (auto& item : items) menu.insert(item, position++);
}

using MenuCommand = std::function<json(CommandCall&)>;

// The table is built on the first call and shared from then on. Each handler returns the answer
// for the page, null when there is nothing to say, and reports failure by throwing.
const std::map<std::string, MenuCommand>& commands() {
  static const std::map<std::string, MenuCommand> table = [] {
    std::map<std::string, MenuCommand> t;
    t["new"] = create;
    // An empty menu with a generated id, answered in the same form as `new`.
    t["create_default"] = [](CommandCall& call) {
      auto menu = std::make_shared<Menu>(id_option(json::object()));
      uint32_t rid = call.app->resources().add(menu);
      return json::array({rid, menu->id()});
    };
    t["append"] = [](CommandCall& call) {
      MenuContainer& menu = container_arg(call);
      insert_all(call, menu, menu.items().size());
      return json();
    };
    t["prepend"] = [](CommandCall& call) {
      insert_all(call, container_arg(call), 0);
      return json();
    };
    t["insert"] = [](CommandCall& call) {
      MenuContainer& menu = container_arg(call);
      // A position equal to the item count appends; a larger one makes insert throw.
      insert_all(call, menu, arg_u32(call, "position"));
      return json();
    };
    t["remove"] = [](CommandCall& call) {
      MenuContainer& menu = container_arg(call);
      auto item = lookup_item(*call.app, item_ref(call, "item", arg_json(call, "item")));
      // Only direct items count: an item inside a nested submenu has to be removed through that
      // submenu.
      if (!menu.remove(*item)) throw std::runtime_error("menu item `" + item->id() + "` is not in this menu");
      return json();
    };
    t["remove_at"] = [](CommandCall& call) {
      MenuContainer& menu = container_arg(call);
      // A position past the end answers null instead of failing.
      return describe_or_null(menu.remove_at(arg_u32(call, "position")));
    };
    t["items"] = [](CommandCall& call) {
      json list = json::array();
      // Lists direct items in menu order; submenus appear as one entry each.
      for (const auto& item : container_arg(call).items()) list.push_back(describe(*item));
      return list;
    };
    t["get"] = [](CommandCall& call) {
      MenuContainer& menu = container_arg(call);
      // Searches nested submenus too, so the answer may be an item that `remove` on this same menu
      // would not find.
      return describe_or_null(menu.find(arg_string(call, "id")));
    };
    t["popup"] = [](CommandCall& call) {
      MenuContainer& menu = container_arg(call);
      // Defaults to the window whose page made the call.
      std::string label = has_arg(call, "window") ? arg_string(call, "window") : call.window_label;
      const WindowHandle* w = call.app->window(label);
      // Null for an unknown window and also for one not yet realized; the menu then opens at the
      // pointer.
      GdkWindow* gdk_window = w ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
      if (has_arg(call, "at") && gdk_window) {
        const json& at = arg_json(call, "at");
        // Must come before the indexing below, because `[]` on a const json object requires the
        // key to exist.
        if (!at.is_object() || !at.value("x", json()).is_number() || !at.value("y", json()).is_number())
          throw arg_error(call, "at", "expected {x, y}");
        // Fractions are cut, so 10.7 becomes 10. The menu's top left corner is placed on that of
        // this one-pixel rectangle, in coordinates of the window.
        GdkRectangle rect{static_cast<int>(at["x"].get<double>()), static_cast<int>(at["y"].get<double>()), 1, 1};
        gtk_menu_popup_at_rect(menu.gtk_menu(), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
      } else {
        gtk_menu_popup_at_pointer(menu.gtk_menu(), nullptr);
      }
      return json();
    };
    t["text"] = [](CommandCall& call) { return json(item_arg(call)->text()); };
    t["set_text"] = [](CommandCall& call) {
      item_arg(call)->set_text(arg_string(call, "text"));
      return json();
    };
    t["is_enabled"] = [](CommandCall& call) { return json(item_arg(call)->enabled()); };
    t["set_enabled"] = [](CommandCall& call) {
      item_arg(call)->set_enabled(arg_bool(call, "enabled"));
      return json();
    };
    t["is_checked"] = [](CommandCall& call) { return json(item_arg(call)->checked()); };
    t["set_checked"] = [](CommandCall& call) {
      item_arg(call)->set_checked(arg_bool(call, "checked"));
      return json();
    };
    t["set_accelerator"] = [](CommandCall& call) {
      auto item = item_arg(call);
      std::optional<std::string> accelerator;
      // When no accelerator is given the optional stays empty, which clears the current one.
      if (has_arg(call, "accelerator")) accelerator = arg_string(call, "accelerator");
      item->set_accelerator(accelerator);
      return json();
    };
    t["set_icon"] = [](CommandCall& call) {
      auto item = item_arg(call);
      std::shared_ptr<Image> icon;
      // An icon is given by its image resource id; without one the null pointer removes the icon.
      if (has_arg(call, "icon")) icon = call.app->resources().get<Image>(arg_u32(call, "icon"));
      item->set_icon(icon);
      return json();
    };
    // Application and window menus of another desktop: nothing to do here.
    for (const char* name : {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
      t[name] = [](CommandCall&) { return json(); };
    t["set_as_window_menu"] = [](CommandCall&) -> json {
      throw std::runtime_error("window menu bars are not supported: the page draws the whole window");
    };
    return t;
  }();
  return table;
}

// Finds the command in the table and answers with its handler's result. Unknown commands return
// false with the call untouched.
class MenuModule final : public Plugin {
 public:
  std::string name() const override { return "menu"; }
  bool handle(const std::string& command, CommandCall& call) override {
    auto it = commands().find(command);
    if (it == commands().end()) return false;
    // The handler runs before resolve is entered, so one that throws has not answered the call
    // yet.
    answer_errors(call, [&] { call.resolve(it->second(call)); });
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_menu_module() { return std::make_unique<MenuModule>(); }

}  // namespace qel::platform
