/*
 * Builds GTK menus from page-defined items and keeps a list of shared items in step with each
 * GtkMenu's children. A container owns its items jointly with the page, while each item points
 * back to its container, so an item can sit in one menu at a time and be moved after removal.
 * Clicks travel from the widget's "activate" signal through a ClickTarget to the page callback.
 * Teardown detaches children before widgets are destroyed, because the page may still hold them.
 */
#include "platform/modules/menu.h"

#include "platform/modules/display_text.h"
#include "platform/modules/image.h"

#include <algorithm>
#include <stdexcept>

namespace qel::platform {

// ---- kinds and accelerators -------------------------------------------------------

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
  // Matching is exact and case-sensitive. menu_kind_name gives the same names back, so a new kind
  // must be added to both.
  if (name == "Menu") return MenuKind::Menu;
  if (name == "MenuItem") return MenuKind::MenuItem;
  if (name == "Check") return MenuKind::Check;
  if (name == "Predefined") return MenuKind::Predefined;
  if (name == "Submenu") return MenuKind::Submenu;
  return std::nullopt;
}

const char* menu_kind_name(MenuKind kind) {
  switch (kind) {
    case MenuKind::Menu: return "Menu";
    case MenuKind::MenuItem: return "MenuItem";
    case MenuKind::Check: return "Check";
    case MenuKind::Predefined: return "Predefined";
    case MenuKind::Submenu: return "Submenu";
  }
  return "?";
}

namespace {

// Changes ASCII letters only, independent of the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// Returns 0 when the token names no key. Single characters come first, then aliases, function keys
// and finally GDK's own key names.
guint key_from_name(std::string_view token) {
  if (token.size() == 1) {
    // These two must be spelled `plus` and `space`; parse_accelerator handles a trailing `+`
    // itself.
    if (token[0] == '+' || token[0] == ' ') return 0;
    // Letters become lower case, so `Q` and `q` give the same key and Shift has to be named as a
    // modifier.
    return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(token[0])));
  }
  static const std::pair<const char*, const char*> aliases[] = {
      {"enter", "Return"}, {"return", "Return"},     {"esc", "Escape"}, {"escape", "Escape"}, {"space", "space"},
      {"plus", "plus"},    {"backspace", "BackSpace"}, {"tab", "Tab"},  {"delete", "Delete"}, {"del", "Delete"},
      {"up", "Up"},        {"down", "Down"},         {"left", "Left"},  {"right", "Right"},   {"home", "Home"},
      {"end", "End"},      {"pageup", "Page_Up"},    {"pagedown", "Page_Down"}, {"insert", "Insert"},
  };
  std::string l = lower(token);
  for (const auto& [alias, name] : aliases)
    if (l == alias) return gdk_keyval_from_name(name);
  // `F12` gives n = 12 and so F1 + 11, as these key values are consecutive. `F25` is refused
  // rather than passed on to GDK. A lone `f` was handled above as a letter.
  if (l.size() >= 2 && l[0] == 'f' && std::all_of(l.begin() + 1, l.end(), [](char c) { return g_ascii_isdigit(c); })) {
    int n = std::atoi(l.c_str() + 1);
    if (n >= 1 && n <= 24) return GDK_KEY_F1 + static_cast<guint>(n - 1);
    return 0;
  }
  // GDK names are case-sensitive, so the token goes in as written, not lowered.
  guint key = gdk_keyval_from_name(std::string(token).c_str());
  return key == GDK_KEY_VoidSymbol ? 0 : key;
}

}  // namespace

// `CmdOrCtrl+Shift+Q` splits into three tokens and gives the Control and Shift masks with the key
// q. On false, `mods` may already hold the modifiers read so far, so callers must check the result
// first.
bool parse_accelerator(std::string_view text, guint& key, GdkModifierType& mods) {
  key = 0;
  mods = GdkModifierType(0);
  if (text.empty()) return false;
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    // "Ctrl++" names the plus key.
    if (plus == start && plus + 1 == text.size() && !tokens.empty()) {
      tokens.push_back(text.substr(plus, 1));
      break;
    }
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Every token before the last must be a modifier. `Ctrl++Q` yields an empty middle token and
  // fails here.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string m = lower(tokens[i]);
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "cmdorcontrol" || m == "commandorctrl" ||
        m == "commandorcontrol")
      mods = GdkModifierType(mods | GDK_CONTROL_MASK);
    else if (m == "shift")
      mods = GdkModifierType(mods | GDK_SHIFT_MASK);
    else if (m == "alt" || m == "option")
      mods = GdkModifierType(mods | GDK_MOD1_MASK);
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
      mods = GdkModifierType(mods | GDK_SUPER_MASK);
    else
      return false;
  }
  std::string_view last = tokens.back();
  // A `+` token comes only from the trailing-plus case above.
  if (last == "+" && tokens.size() > 1) key = GDK_KEY_plus;
  else key = key_from_name(last);
  return key != 0;
}

// ---- containers ------------------------------------------------------------------------

MenuContainer::MenuContainer(MenuItem* owner) : owner_(owner), menu_(GTK_MENU(g_object_ref_sink(gtk_menu_new()))) {}

MenuContainer::~MenuContainer() {
  // Items may outlive this container through the page's references, so their parent pointers are
  // cleared and their widgets taken out before the menu can be destroyed.
  for (auto& item : items_) detach(*item);
  items_.clear();
  // A submenu's GtkMenu dies with its item's widget; a menu's is ours alone.
  if (!owner_) gtk_widget_destroy(GTK_WIDGET(menu_));
  g_object_unref(menu_);
}

void MenuContainer::detach(MenuItem& item) {
  // Removal drops just the menu's reference; the item's own keeps the widget alive for a later
  // insert.
  if (gtk_widget_get_parent(item.widget_) == GTK_WIDGET(menu_)) gtk_container_remove(GTK_CONTAINER(menu_), item.widget_);
  item.parent_ = nullptr;
}

// All checks come before the first change, so a throw leaves the menu as it was. A position equal
// to the item count appends. The ancestor walk starts at this container's owner: with B inside A,
// inserting A into B goes from B up to A and is refused.
void MenuContainer::insert(const std::shared_ptr<MenuItem>& item, size_t position) {
  if (!item) throw std::runtime_error("menu item is missing");
  if (item->parent_) throw std::runtime_error("menu item `" + item->id() + "` is already in a menu; remove it first");
  if (position > items_.size())
    throw std::runtime_error("position " + std::to_string(position) + " is past the end of the menu (" +
                             std::to_string(items_.size()) + " items)");
  // A submenu may not end up inside itself.
  for (MenuItem* up = owner_; up; up = up->parent_ ? up->parent_->owner_ : nullptr)
    if (up == item.get()) throw std::runtime_error("a submenu cannot contain itself");
  // The GtkMenu and `items_` must receive the item at the same index, or later positions would
  // name different entries.
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), item->widget_, static_cast<gint>(position));
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), item);
  item->parent_ = this;
}

// Compares identity, not id, and looks at direct items only.
bool MenuContainer::remove(const MenuItem& item) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == &item; });
  if (it == items_.end()) return false;
  // Erasing may drop the list's last reference, and detach still needs the item.
  auto keep = *it;
  items_.erase(it);
  detach(*keep);
  return true;
}

// A position past the end gives null here, whereas insert throws.
std::shared_ptr<MenuItem> MenuContainer::remove_at(size_t position) {
  if (position >= items_.size()) return nullptr;
  auto item = items_[position];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  detach(*item);
  return item;
}

// Depth first: an item is tested before its submenu, and the submenu before the next sibling. Ids
// are not checked for uniqueness, so this order decides between duplicates.
std::shared_ptr<MenuItem> MenuContainer::find(std::string_view id) const {
  for (const auto& item : items_) {
    if (item->id() == id) return item;
    if (item->submenu())
      if (auto inner = item->submenu()->find(id)) return inner;
  }
  return nullptr;
}

// ---- items -------------------------------------------------------------------------------

MenuItem::MenuItem(MenuKind kind, MenuItemOptions options, ClickTarget target)
    : kind_(kind), id_(std::move(options.id)), text_(display_text(options.text)) {
  switch (kind) {
    case MenuKind::Predefined: widget_ = gtk_separator_menu_item_new(); break;
    case MenuKind::Check: widget_ = gtk_check_menu_item_new(); break;
    case MenuKind::MenuItem:
    case MenuKind::Submenu: widget_ = gtk_menu_item_new(); break;
    case MenuKind::Menu: throw std::runtime_error("a menu is not a menu item");
  }
  // Takes over the floating reference, so the widget survives being removed from a menu.
  g_object_ref_sink(widget_);
  if (kind != MenuKind::Predefined) {
    // Plain text: labels made from daemon data keep their underscores.
    GtkWidget* label = gtk_accel_label_new(text_.c_str());
    gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget_);
    gtk_container_add(GTK_CONTAINER(widget_), label);
    gtk_widget_show(label);
    label_ = GTK_LABEL(label);
  }
  gtk_widget_show(widget_);
  gtk_widget_set_sensitive(widget_, options.enabled);
  // Runs before the "activate" handler is connected, so the initial state is not reported as a
  // click.
  if (kind == MenuKind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), options.checked);
  if (kind == MenuKind::Submenu) {
    submenu_ = std::make_unique<MenuContainer>(this);
    // The widget now holds the submenu's GtkMenu and destroys it along with itself, which is why
    // an owned container does not.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget_), GTK_WIDGET(submenu_->gtk_menu()));
  }
  // Needs `label_`, so it must follow the label's creation.
  if (options.accelerator) set_accelerator(options.accelerator);

  if (kind == MenuKind::MenuItem || kind == MenuKind::Check) {
    // The signal closure owns the target and deletes it when the handler goes away with the
    // widget. `target_` is a borrowed pointer for muting.
    target_ = new ClickTarget(std::move(target));
    target_->id = id_;
    g_signal_connect_data(widget_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                            auto* t = static_cast<ClickTarget*>(data);
                            if (!t->muted && t->notify) t->notify(t->id);
                          }),
                          target_, +[](gpointer data, GClosure*) { delete static_cast<ClickTarget*>(data); },
                          GConnectFlags(0));
  }
}

MenuItem::~MenuItem() {
  // Children leave first; destroying this widget would otherwise destroy the submenu and their
  // widgets with it.
  submenu_.reset();
  if (!gtk_widget_get_parent(widget_)) gtk_widget_destroy(widget_);
  g_object_unref(widget_);
}

// The text as shown, already shortened by display_text.
std::string MenuItem::text() const { return text_; }

void MenuItem::set_text(const std::string& text) {
  if (!label_) throw std::runtime_error("a separator has no text");
  text_ = display_text(text);
  gtk_label_set_text(label_, text_.c_str());
}

bool MenuItem::enabled() const { return gtk_widget_get_sensitive(widget_) == TRUE; }

void MenuItem::set_enabled(bool enabled) { gtk_widget_set_sensitive(widget_, enabled); }

bool MenuItem::checked() const {
  if (kind_ != MenuKind::Check) throw std::runtime_error("menu item `" + id_ + "` is not a check item");
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_)) == TRUE;
}

void MenuItem::set_checked(bool checked) {
  if (kind_ != MenuKind::Check) throw std::runtime_error("menu item `" + id_ + "` is not a check item");
  // Changing the state emits "activate"; that is not the user's click.
  target_->muted = true;
  // GTK runs the handler before this returns, so the mute covers exactly this change. Setting the
  // current state again emits nothing.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
  target_->muted = false;
}

// Parses before changing anything, so an invalid text keeps the old accelerator. With nullopt, key
// and modifiers stay 0, which clears it. This sets only what the label displays; it installs no
// shortcut.
void MenuItem::set_accelerator(const std::optional<std::string>& accelerator) {
  if (!label_) throw std::runtime_error("a separator has no accelerator");
  guint key = 0;
  GdkModifierType mods{};
  if (accelerator && !parse_accelerator(*accelerator, key, mods))
    throw std::runtime_error("invalid accelerator `" + *accelerator + "`");
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label_), key, mods);
}

void MenuItem::set_icon(const std::shared_ptr<Image>& icon) {
  if (kind_ != MenuKind::MenuItem && kind_ != MenuKind::Submenu)
    throw std::runtime_error("menu item `" + id_ + "` cannot show an icon");
  // The box is built on the first real icon and then stays; later calls only swap or hide the
  // picture.
  if (!image_) {
    if (!icon) return;
    // The label moves into a box beside the image.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* image = gtk_image_new();
    // Removal drops the container's reference, so without this one the label would be destroyed on
    // its way into the box.
    g_object_ref(label_);
    gtk_container_remove(GTK_CONTAINER(widget_), GTK_WIDGET(label_));
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(label_), TRUE, TRUE, 0);
    g_object_unref(label_);
    gtk_container_add(GTK_CONTAINER(widget_), box);
    gtk_widget_show(box);
    image_ = GTK_IMAGE(image);
  }
  if (icon) {
    // to_pixbuf returns an owned reference; the GtkImage takes its own.
    g_autoptr(GdkPixbuf) pixbuf = icon->to_pixbuf();
    gtk_image_set_from_pixbuf(image_, pixbuf);
    gtk_widget_show(GTK_WIDGET(image_));
  } else {
    gtk_image_clear(image_);
    gtk_widget_hide(GTK_WIDGET(image_));
  }
}

}  // namespace qel::platform
