#pragma once
// Menus that the page builds and holds by resource id: menus, plain items,
// check items, separators and submenus over GtkMenu / GtkMenuItem. Main
// thread only.
#include "platform/bridge/app.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

enum class MenuKind { Menu, MenuItem, Check, Predefined, Submenu };

std::optional<MenuKind> menu_kind_from_name(std::string_view name);
const char* menu_kind_name(MenuKind kind);

// Reads "CmdOrCtrl+Shift+Q"-style accelerators (modifiers in any case,
// separated by '+', the key last). False when the text names no key.
bool parse_accelerator(std::string_view text, guint& key, GdkModifierType& mods);

class MenuItem;
class Image;

// What a click does: tells the page (through its callback) the item's id.
struct ClickTarget {
  std::function<void(const std::string& id)> notify;  // empty: nobody listens
  std::string id;
  bool muted = false;  // set while the item's state is changed from the page
};

// The items of a menu or submenu, in order, kept beside the GtkMenu's own children.
class MenuContainer {
 public:
  explicit MenuContainer(MenuItem* owner);
  ~MenuContainer();
  MenuContainer(const MenuContainer&) = delete;
  MenuContainer& operator=(const MenuContainer&) = delete;

  GtkMenu* gtk_menu() const { return menu_; }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  // Throws when the item already sits in a menu, would contain itself, or
  // the position is past the end.
  void insert(const std::shared_ptr<MenuItem>& item, size_t position);
  bool remove(const MenuItem& item);
  std::shared_ptr<MenuItem> remove_at(size_t position);
  // The first item with this id, searching submenus too.
  std::shared_ptr<MenuItem> find(std::string_view id) const;

 private:
  void detach(MenuItem& item);
  MenuItem* owner_;  // the submenu item this container belongs to, or null for a menu
  GtkMenu* menu_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

class Menu final : public Resource {
 public:
  explicit Menu(std::string id) : id_(std::move(id)), items_(nullptr) {}
  const std::string& id() const { return id_; }
  MenuContainer& items() { return items_; }
  GtkMenu* gtk_menu() const { return items_.gtk_menu(); }

 private:
  std::string id_;
  MenuContainer items_;
};

struct MenuItemOptions {
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
};

class MenuItem final : public Resource {
 public:
  MenuItem(MenuKind kind, MenuItemOptions options, ClickTarget target);
  ~MenuItem() override;

  MenuKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  uint32_t rid = 0;  // set once the item is in the resource table
  GtkWidget* widget() const { return widget_; }
  // The submenu's items; null unless kind is Submenu.
  MenuContainer* submenu() const { return submenu_.get(); }
  MenuContainer* parent() const { return parent_; }

  std::string text() const;
  void set_text(const std::string& text);
  bool enabled() const;
  void set_enabled(bool enabled);
  bool checked() const;  // throws unless a check item
  void set_checked(bool checked);
  // Throws on an accelerator that names no key; nullopt clears it.
  void set_accelerator(const std::optional<std::string>& accelerator);
  void set_icon(const std::shared_ptr<Image>& icon);  // null removes it

 private:
  friend class MenuContainer;
  GtkLabel* label() const { return label_; }
  MenuKind kind_;
  std::string id_;
  std::string text_;
  GtkWidget* widget_ = nullptr;  // our own reference
  GtkLabel* label_ = nullptr;    // inside widget_; null for separators
  GtkImage* image_ = nullptr;    // inside widget_ once an icon was set
  ClickTarget* target_ = nullptr;  // owned by the activate handler
  std::unique_ptr<MenuContainer> submenu_;
  MenuContainer* parent_ = nullptr;
};

}  // namespace qel::platform
