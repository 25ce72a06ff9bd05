#!/usr/bin/python3
# A file manager for the tests: owns org.freedesktop.FileManager1 on the session bus and
# writes the URIs of each ShowItems call, one a line, to the file named by its first
# argument (renamed into place, so a reader never sees half of it). Once it owns the
# name it creates the file named by its second argument. Given a third argument, it
# answers each call only once the file that argument names exists. SIGTERM ends it.
import os
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>
"""

record_path, ready_path = sys.argv[1], sys.argv[2]
release_path = sys.argv[3] if len(sys.argv) > 3 else None
loop = GLib.MainLoop()


def write_atomically(path, text):
    partial = path + ".partial"
    with open(partial, "w") as out:
        out.write(text)
    os.rename(partial, path)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method != "ShowItems":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
        return
    uris, _startup_id = parameters.unpack()
    write_atomically(record_path, "".join(uri + "\n" for uri in uris))
    if release_path is None:
        invocation.return_value(None)
        return

    def answer_once_released():
        if not os.path.exists(release_path):
            return True
        invocation.return_value(None)
        return False

    GLib.timeout_add(20, answer_once_released)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/FileManager1", info, on_call, None, None)


def on_name(connection, name):
    write_atomically(ready_path, "")


def on_lost(connection, name):
    loop.quit()


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
loop.run()
