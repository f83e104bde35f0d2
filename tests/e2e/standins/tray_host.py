#!/usr/bin/python3
"""A stand-in tray host on the session bus.

  tray_host.py watch
      Owns org.kde.StatusNotifierWatcher. Prints one JSON line per event:
      {"ready": true} once the name is owned, then
      {"registered": {"service": <bus name>, "path": <object path>}} for every
      item that registers.

  tray_host.py menu SERVICE PATH
      Reads the item at SERVICE/PATH: its Title and the layout of its menu
      (com.canonical.dbusmenu GetLayout), printed as one JSON object:
      {"title": ..., "items": [{"id", "label", "enabled", "visible", "type"}, ...]}.

  tray_host.py click SERVICE PATH ITEM_ID
      Sends the menu item ITEM_ID a "clicked" event, as a tray host does when
      the user picks it.

  tray_host.py icon SERVICE PATH
      Reads the item's icon as a tray host finds it:
      {"name": IconName, "theme_path": IconThemePath}.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def watch():
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    loop = GLib.MainLoop()

    def method_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            # Items pass either their object path or their bus name.
            service, item_path = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append(f"{service}{item_path}")
            say({"registered": {"service": service, "path": item_path}})
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
        invocation.return_value(None)

    def get_property(conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_bus(conn, name):
        conn.register_object("/StatusNotifierWatcher", node.interfaces[0], method_call, get_property, None)

    def on_name(conn, name):
        say({"ready": True})

    def on_lost(conn, name):
        say({"error": "could not own " + name})
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, on_lost)
    loop.run()


def menu_path_of(bus, service, item_path):
    reply = bus.call_sync(service, item_path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), GLib.VariantType("(v)"),
                          Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def click(service, item_path, item_id):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync(service, menu_path_of(bus, service, item_path), "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (int(item_id), "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)
    say({"clicked": int(item_id)})


def menu(service, item_path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def prop(path, iface, name):
        reply = bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (iface, name)), GLib.VariantType("(v)"),
                              Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    title = prop(item_path, "org.kde.StatusNotifierItem", "Title")
    menu_path = prop(item_path, "org.kde.StatusNotifierItem", "Menu")
    reply = bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"),
                          Gio.DBusCallFlags.NONE, 5000, None)
    _revision, (_id, _props, children) = reply.unpack()
    items = []
    for child in children:
        cid, props, _sub = child
        items.append({
            "id": cid,
            "label": props.get("label", ""),
            "enabled": props.get("enabled", True),
            "visible": props.get("visible", True),
            "type": props.get("type", "standard"),
        })
    say({"title": title, "items": items})


def icon(service, item_path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def prop(name):
        reply = bus.call_sync(service, item_path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), GLib.VariantType("(v)"),
                              Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    say({"name": prop("IconName"), "theme_path": prop("IconThemePath")})


if __name__ == "__main__":
    if sys.argv[1:2] == ["watch"]:
        watch()
    elif sys.argv[1:2] == ["menu"] and len(sys.argv) == 4:
        menu(sys.argv[2], sys.argv[3])
    elif sys.argv[1:2] == ["icon"] and len(sys.argv) == 4:
        icon(sys.argv[2], sys.argv[3])
    elif sys.argv[1:2] == ["click"] and len(sys.argv) == 5:
        click(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)
