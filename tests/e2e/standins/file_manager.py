#!/usr/bin/python3
"""A stand-in file manager on the session bus.

  file_manager.py
      Owns org.freedesktop.FileManager1 and answers ShowItems at
      /org/freedesktop/FileManager1. Prints one JSON line per event:
      {"ready": true} once the name is owned, then
      {"show_items": [<uri>, ...], "startup_id": <text>} for every call.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()

    def method_call(conn, sender, path, iface, method, params, invocation):
        uris, startup_id = params.unpack()
        if method == "ShowItems":
            say({"show_items": list(uris), "startup_id": startup_id})
        invocation.return_value(None)

    def on_bus(conn, name):
        conn.register_object("/org/freedesktop/FileManager1", node.interfaces[0], method_call, None, None)

    def on_name(conn, name):
        say({"ready": True})

    def on_lost(conn, name):
        say({"error": "could not own " + name})
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, on_lost)
    loop.run()


if __name__ == "__main__":
    main()
