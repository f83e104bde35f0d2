/*
 * Exercises the menu module as a page would, mostly by sending commands through call_module and
 * checking the answers, with a look at the GTK widgets behind them in some places. Creating an
 * item yields a rid; the page then refers to the item as a [rid, kind] pair, and the app's
 * resource table leads from the rid back to the object. The fixture skips its tests when there is
 * no display, while accelerator parsing is tested without the fixture and so runs everywhere.
 */
#include "platform/modules/menu.h"
#include "platform_test_support.h"

using namespace qel::platform;
using nlohmann::json;
using qel::test::call_module;

namespace {

class MenuModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so app may stay null here without a test
    // using it.
    if (!qel::test::have_display()) GTEST_SKIP() << "no display";
    app = qel::test::make_test_app();
  }
  // Makes an item and answers [rid, kind].
  json item(const char* kind, json options) {
    auto a = call_module(*app, "menu", "new", {{"kind", kind}, {"options", options}});
    EXPECT_TRUE(a.ok) << a.payload;
    // The answer to new is an array with the rid first. Paired with the kind, it forms the
    // reference that append, insert and remove take.
    return json::array({a.value()[0], kind});
  }
  // Unlike item, this returns the whole answer of new, so callers take element 0 as the rid.
  json menu(json items) {
    auto a = call_module(*app, "menu", "new", {{"kind", "Menu"}, {"options", {{"items", items}}}});
    EXPECT_TRUE(a.ok) << a.payload;
    return a.value();
  }
  // Asks the module for its items and keeps just their ids in the answered order, so one vector
  // comparison checks membership and position together.
  std::vector<std::string> ids(uint32_t rid, const char* kind = "Menu") {
    std::vector<std::string> out;
    for (const auto& i : call_module(*app, "menu", "items", {{"rid", rid}, {"kind", kind}}).value())
      out.push_back(i["id"]);
    return out;
  }
  // Counts the real GTK children, which lets a test check that the widgets agree with the module's
  // own list. The caller must free the list it gets from GTK, but not the widgets in it.
  int gtk_children(GtkMenu* menu) {
    GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
    int n = static_cast<int>(g_list_length(list));
    g_list_free(list);
    return n;
  }
  std::unique_ptr<App> app;
};

TEST_F(MenuModuleTest, BuildsTheTrayShapeInOrder) {
  json status = item("MenuItem", {{"id", "status"}, {"text", "Connected: de_fra_01"}, {"enabled", false}});
  // The separator is given no id here, so only entries 0 and 2 have a known id to compare.
  json sep = item("Predefined", {{"item", "Separator"}});
  json quit = item("MenuItem", {{"id", "quit"}, {"text", "Quit"}});
  json m = menu({status, sep, quit});
  uint32_t rid = m[0];
  auto listed = ids(rid);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], "status");
  EXPECT_EQ(listed[2], "quit");
  // The separator is a widget like the others, so three items make three children.
  EXPECT_EQ(gtk_children(app->resources().get<Menu>(rid)->gtk_menu()), 3);

  auto s = app->resources().get<MenuItem>(status[0]);
  // Daemon names keep their underscores: no mnemonics.
  GList* kids = gtk_container_get_children(GTK_CONTAINER(s->widget()));
  GtkLabel* label = GTK_LABEL(kids->data);
  // This frees the list alone. The label still belongs to the item's widget, so the pointer stays
  // valid below.
  g_list_free(kids);
  EXPECT_STREQ(gtk_label_get_text(label), "Connected: de_fra_01");
  EXPECT_FALSE(gtk_label_get_use_underline(label));
  EXPECT_FALSE(call_module(*app, "menu", "is_enabled", {{"rid", status[0]}, {"kind", "MenuItem"}}).value().get<bool>());

  EXPECT_TRUE(call_module(*app, "menu", "set_text", {{"rid", status[0]}, {"kind", "MenuItem"}, {"text", "a_b"}}).ok);
  EXPECT_EQ(call_module(*app, "menu", "text", {{"rid", status[0]}, {"kind", "MenuItem"}}).value(), "a_b");
  // get finds an item by its id and answers its rid; an id that matches nothing is answered with
  // null.
  EXPECT_EQ(call_module(*app, "menu", "get", {{"rid", rid}, {"kind", "Menu"}, {"id", "quit"}}).value()["rid"], quit[0]);
  EXPECT_TRUE(call_module(*app, "menu", "get", {{"rid", rid}, {"kind", "Menu"}, {"id", "nope"}}).value().is_null());
}

TEST_F(MenuModuleTest, InsertRemoveAndPositions) {
  json a = item("MenuItem", {{"id", "a"}, {"text", "A"}});
  json b = item("MenuItem", {{"id", "b"}, {"text", "B"}});
  json c = item("Check", {{"id", "c"}, {"text", "C"}, {"checked", true}});
  uint32_t m = menu(json::array())[0];
  // Traced: append gives [a], prepend gives [b, a], and insert at position 1 gives [b, c, a].
  EXPECT_TRUE(call_module(*app, "menu", "append", {{"rid", m}, {"kind", "Menu"}, {"items", {a}}}).ok);
  EXPECT_TRUE(call_module(*app, "menu", "prepend", {{"rid", m}, {"kind", "Menu"}, {"items", {b}}}).ok);
  EXPECT_TRUE(call_module(*app, "menu", "insert", {{"rid", m}, {"kind", "Menu"}, {"items", {c}}, {"position", 1}}).ok);
  EXPECT_EQ(ids(m), (std::vector<std::string>{"b", "c", "a"}));

  auto past = call_module(*app, "menu", "insert", {{"rid", m}, {"kind", "Menu"}, {"items", json::array()}, {"position", 9}});
  EXPECT_TRUE(past.ok);  // nothing to insert, nothing checked
  json d = item("MenuItem", {{"id", "d"}, {"text", "D"}});
  // With an item to insert the position does count: the menu has 3 items, so 9 is refused, and d
  // stays out, as the last id list of m shows.
  past = call_module(*app, "menu", "insert", {{"rid", m}, {"kind", "Menu"}, {"items", {d}}, {"position", 9}});
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.payload, "position 9 is past the end of the menu (3 items)");

  // An item sits in at most one menu at a time, and once only, so even the menu that already holds
  // it refuses it.
  auto twice = call_module(*app, "menu", "append", {{"rid", m}, {"kind", "Menu"}, {"items", {a}}});
  EXPECT_EQ(twice.payload, "menu item `a` is already in a menu; remove it first");
  auto wrong_kind = call_module(*app, "menu", "append", {{"rid", m}, {"kind", "Menu"}, {"items", {{a[0], "Check"}}}});
  EXPECT_FALSE(wrong_kind.ok);

  // From [b, c, a], position 0 takes out b. Position 5 is past the end of the remaining two and
  // answers null, whereas removing c by reference a second time is an error.
  auto removed = call_module(*app, "menu", "remove_at", {{"rid", m}, {"kind", "Menu"}, {"position", 0}});
  EXPECT_EQ(removed.value()["id"], "b");
  EXPECT_TRUE(call_module(*app, "menu", "remove_at", {{"rid", m}, {"kind", "Menu"}, {"position", 5}}).value().is_null());
  EXPECT_TRUE(call_module(*app, "menu", "remove", {{"rid", m}, {"kind", "Menu"}, {"item", c}}).ok);
  EXPECT_EQ(call_module(*app, "menu", "remove", {{"rid", m}, {"kind", "Menu"}, {"item", c}}).payload,
            "menu item `c` is not in this menu");
  EXPECT_EQ(ids(m), (std::vector<std::string>{"a"}));
  // A removed item can go into another menu.
  uint32_t other = menu({b, c})[0];
  // The removals above released b and c, so the rule of one menu per item no longer stops them.
  EXPECT_EQ(ids(other), (std::vector<std::string>{"b", "c"}));
}

// Here sub holds inner and then sub2. Putting sub into sub2 would close a loop through a child, so
// comparing the target with the new item is not enough: the menus above the target count too.
TEST_F(MenuModuleTest, SubmenusNestButNeverContainThemselves) {
  json inner = item("MenuItem", {{"id", "inner"}, {"text", "Inner"}});
  auto sub = call_module(*app, "menu", "new", {{"kind", "Submenu"}, {"options", {{"id", "sub"}, {"text", "More"}, {"items", {inner}}}}});
  ASSERT_TRUE(sub.ok) << sub.payload;
  // A number followed by a string is not a key and value pair, so nlohmann builds a JSON array
  // here, not an object.
  json subref = {sub.value()[0], "Submenu"};
  auto sub2 = call_module(*app, "menu", "new", {{"kind", "Submenu"}, {"options", {{"id", "sub2"}, {"text", "Deeper"}}}});
  json sub2ref = {sub2.value()[0], "Submenu"};
  EXPECT_TRUE(call_module(*app, "menu", "append", {{"rid", subref[0]}, {"kind", "Submenu"}, {"items", {sub2ref}}}).ok);
  auto loop = call_module(*app, "menu", "append", {{"rid", sub2ref[0]}, {"kind", "Submenu"}, {"items", {subref}}});
  EXPECT_EQ(loop.payload, "a submenu cannot contain itself");
  auto self = call_module(*app, "menu", "append", {{"rid", subref[0]}, {"kind", "Submenu"}, {"items", {subref}}});
  EXPECT_FALSE(self.ok);
  // The two refusals left sub without a parent, so it can still go into a menu.
  uint32_t m = menu({subref})[0];
  // The lookup goes down into submenus: inner is not a direct item of m but sits one level below,
  // in sub.
  EXPECT_EQ(call_module(*app, "menu", "get", {{"rid", m}, {"kind", "Menu"}, {"id", "inner"}}).value()["id"], "inner");
}

// Makes the MenuItem directly instead of through page commands, so that a lambda can record each
// click.
TEST_F(MenuModuleTest, ClicksReachTheCallbackButStateChangesDoNot) {
  std::vector<std::string> clicks;
  MenuItemOptions options;
  options.id = "check";
  options.text = "Kill switch";
  ClickTarget target;
  // The lambda holds clicks by reference. That works because clicks is declared before target and
  // check and is therefore destroyed after them.
  target.notify = [&](const std::string& id) { clicks.push_back(id); };
  MenuItem check(MenuKind::Check, options, target);
  // GTK itself emits activate when a check item's state is set by code, just as for a click, so
  // the item has to tell the two apart. Setting it on and then off covers both directions.
  check.set_checked(true);
  check.set_checked(false);
  EXPECT_TRUE(clicks.empty());
  gtk_menu_item_activate(GTK_MENU_ITEM(check.widget()));  // what a click (or dbusmenu) does
  EXPECT_EQ(clicks, std::vector<std::string>{"check"});
  // The calls above left the item unchecked, so a single activation turns it on.
  EXPECT_TRUE(check.checked());

  auto plain = item("MenuItem", {{"id", "p"}, {"text", "P"}});
  // Two different refusals: with the item's true kind the error says it cannot be checked, but
  // with a kind it was not made with, the rid itself counts as invalid.
  auto checked = call_module(*app, "menu", "is_checked", {{"rid", plain[0]}, {"kind", "MenuItem"}});
  EXPECT_EQ(checked.payload, "menu item `p` is not a check item");
  auto mismatch = call_module(*app, "menu", "is_checked", {{"rid", plain[0]}, {"kind", "Check"}});
  EXPECT_EQ(mismatch.payload, "resource id " + std::to_string(plain[0].get<uint32_t>()) + " is invalid");
}

// Shapes of the menu module's own are refused with the bridge's argument-error
// text, naming the key and the command as called.
TEST_F(MenuModuleTest, RefusesMalformedArgumentsWithTheArgumentErrorText) {
  // A real menu, so that the append rows fail on their items and not on the target rid.
  uint32_t rid = menu(json::array())[0];
  const std::string prefix = "invalid args ";
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"new", {{"kind", "Bogus"}}, "`kind` for command `plugin:menu|new`: unknown menu kind `Bogus`"},
      {"new", {{"kind", "Menu"}, {"options", 3}}, "`options` for command `plugin:menu|new`: expected a map"},
      {"new", {{"kind", "Menu"}, {"options", {{"items", 3}}}}, "`options` for command `plugin:menu|new`: `items` must be a list"},
      {"new", {{"kind", "MenuItem"}, {"options", {{"text", 3}}}}, "`options` for command `plugin:menu|new`: `text` must be a string"},
      {"append", {{"rid", rid}, {"kind", "Menu"}, {"items", 3}}, "`items` for command `plugin:menu|append`: expected a list of [rid, kind]"},
      {"append", {{"rid", rid}, {"kind", "Menu"}, {"items", json::array({json::array({1})})}}, "`items` for command `plugin:menu|append`: expected [rid, kind]"},
      {"append", {{"rid", rid}, {"kind", "Menu"}, {"items", json::array({json::array({1, "Menu"})})}},
       "`items` for command `plugin:menu|append`: `Menu` is not a menu item kind"},
      {"append", {{"rid", rid}, {"kind", "Menu"}, {"items", json::array({json::array({4294967296u, "MenuItem"})})}},
       "`items` for command `plugin:menu|append`: rid out of range"},
  };
  // In the last row 4294967296 is 2^32, one more than a uint32_t holds, so it must be refused and
  // not cut down to 0. The row before it shows that Menu, a valid kind for new, is no kind for an
  // item inside a menu.
  for (const auto& c : cases) {
    auto a = call_module(*app, "menu", c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.payload, prefix + c.error) << c.args.dump();
  }
}

// Closing a rid ends the page's hold on an object; the object itself lives on while a menu still
// uses it.
TEST_F(MenuModuleTest, ClosingKeepsShownMenusWhole) {
  json a = item("MenuItem", {{"id", "a"}, {"text", "A"}});
  uint32_t m = menu({a})[0];
  GtkMenu* gtk_menu = app->resources().get<Menu>(m)->gtk_menu();
  // This extra reference keeps the GTK menu alive after m is closed, so that its children can
  // still be counted; it is given back at the end.
  g_object_ref(gtk_menu);
  EXPECT_TRUE(call_module(*app, "resources", "close", {{"rid", a[0]}}).ok);
  // The menu still holds the item after the page let go of it.
  EXPECT_EQ(ids(m), std::vector<std::string>{"a"});
  EXPECT_EQ(gtk_children(gtk_menu), 1);
  EXPECT_TRUE(call_module(*app, "resources", "close", {{"rid", m}}).ok);
  EXPECT_EQ(gtk_children(gtk_menu), 0);  // closed menu: its items were taken out and freed
  g_object_unref(gtk_menu);
}

TEST_F(MenuModuleTest, AcceleratorsAndIcons) {
  json a = item("MenuItem", {{"id", "a"}, {"text", "A"}, {"accelerator", "CmdOrCtrl+Q"}});
  // null stands for no accelerator and is accepted, while a text that does not parse is an error
  // that quotes it.
  EXPECT_TRUE(call_module(*app, "menu", "set_accelerator", {{"rid", a[0]}, {"kind", "MenuItem"}, {"accelerator", nullptr}}).ok);
  auto bad = call_module(*app, "menu", "set_accelerator", {{"rid", a[0]}, {"kind", "MenuItem"}, {"accelerator", "Ctrl+Nope"}});
  EXPECT_EQ(bad.payload, "invalid accelerator `Ctrl+Nope`");
  // 2x2 pixels need 2 * 2 * 4 = 16 bytes. The icon is then passed as the rid of this image.
  auto img = call_module(*app, "image", "new", {{"rgba", std::vector<int>(16, 200)}, {"width", 2}, {"height", 2}});
  EXPECT_TRUE(call_module(*app, "menu", "set_icon", {{"rid", a[0]}, {"kind", "MenuItem"}, {"icon", img.value()}}).ok);
  EXPECT_TRUE(call_module(*app, "menu", "set_icon", {{"rid", a[0]}, {"kind", "MenuItem"}, {"icon", nullptr}}).ok);
  EXPECT_EQ(call_module(*app, "menu", "text", {{"rid", a[0]}, {"kind", "MenuItem"}}).value(), "A");
  EXPECT_TRUE(call_module(*app, "menu", "set_as_app_menu", {{"rid", 1}, {"kind", "Menu"}}).value().is_null());
}

}  // namespace

// The last part is the key and the parts before it are modifiers. In "Ctrl++" the second plus is
// the key itself. A letter gives its lower-case keysym, so Q becomes GDK_KEY_q, and alt becomes
// MOD1.
TEST(Accelerator, ParsesModifiersAndKeys) {
  struct Case {
    const char* text;
    guint key;
    GdkModifierType mods;
  } ok[] = {
      {"CmdOrCtrl+Q", GDK_KEY_q, GDK_CONTROL_MASK},
      {"shift+alt+F12", GDK_KEY_F12, GdkModifierType(GDK_SHIFT_MASK | GDK_MOD1_MASK)},
      {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
      {"Super+Escape", GDK_KEY_Escape, GDK_SUPER_MASK},
      {"Enter", GDK_KEY_Return, GdkModifierType(0)},
  };
  for (const auto& c : ok) {
    guint key = 0;
    GdkModifierType mods{};
    EXPECT_TRUE(parse_accelerator(c.text, key, mods)) << c.text;
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(mods, c.mods) << c.text;
  }
  // Refused in turn: an empty text, a modifier without a key, an unknown modifier, F25 although
  // GDK has a keysym for it, and an unknown key name.
  for (const char* bad : {"", "Ctrl+", "Hyper+Q", "F25", "Ctrl+NotAKey"}) {
    guint key = 0;
    GdkModifierType mods{};
    EXPECT_FALSE(parse_accelerator(bad, key, mods)) << bad;
  }
}
