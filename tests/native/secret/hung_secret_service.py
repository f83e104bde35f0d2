#!/usr/bin/python3
"""A Secret Service that never answers: owns org.freedesktop.secrets on the
session bus and drops every call made to it. Prints "ready" once the name is
owned; runs until killed."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def swallow(_connection, message, incoming, *_):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        return None  # no reply, ever
    return message


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.add_filter(swallow)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("could not own org.freedesktop.secrets", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
