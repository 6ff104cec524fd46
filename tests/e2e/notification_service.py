#!/usr/bin/python3
"""A stand-in for the desktop's notification server, for tests.

    notification_service.py LOG [--no-markup]

Owns org.freedesktop.Notifications on the session bus and answers Notify,
GetCapabilities, GetServerInformation and CloseNotification as a server
would, showing nothing. Each call is appended to LOG as one JSON line:
{"method": ..., "sender": the caller's unique name, ...the arguments...};
a Notify line also holds the "id" it was given. The capabilities include
"body-markup" unless --no-markup. Prints "ready" once the name is owned;
exits when it loses the name or gets SIGTERM.

The test drives it through a second interface on the same object,
org.quorvel.test.Notifications:
    Click(u id, s token)  a click on notification id: ActivationToken(id,
                          token) when token is not empty, then
                          ActionInvoked(id, "default")
    Close(u id)           the user dismissed it: NotificationClosed(id, 2)
    Stall(b on)           while on, Notify gets no answer
"""
import argparse
import json
import signal
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'
CONTROL = 'org.quorvel.test.Notifications'

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <signal name="NotificationClosed"><arg type="u" name="id"/><arg type="u" name="reason"/></signal>
    <signal name="ActionInvoked"><arg type="u" name="id"/><arg type="s" name="action_key"/></signal>
    <signal name="ActivationToken"><arg type="u" name="id"/><arg type="s" name="activation_token"/></signal>
  </interface>
  <interface name="org.quorvel.test.Notifications">
    <method name="Click"><arg type="u" name="id" direction="in"/><arg type="s" name="token" direction="in"/></method>
    <method name="Close"><arg type="u" name="id" direction="in"/></method>
    <method name="Stall"><arg type="b" name="on" direction="in"/></method>
  </interface>
</node>
"""


class Server:
    def __init__(self, log, markup):
        self.log = log
        self.markup = markup
        self.next_id = 1
        self.shown = set()
        self.stalled = False
        self.held = []   # invocations left unanswered while stalled
        self.bus = None

    def record(self, entry):
        with open(self.log, 'a', encoding='utf-8') as f:
            f.write(json.dumps(entry) + '\n')

    def emit(self, signal_name, params):
        self.bus.emit_signal(None, PATH, NAME, signal_name, params)

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if interface == CONTROL:
            if method == 'Click':
                id_, token = args
                if token:
                    self.emit('ActivationToken', GLib.Variant('(us)', (id_, token)))
                self.emit('ActionInvoked', GLib.Variant('(us)', (id_, 'default')))
            elif method == 'Close':
                self.shown.discard(args[0])
                self.emit('NotificationClosed', GLib.Variant('(uu)', (args[0], 2)))
            elif method == 'Stall':
                self.stalled = args[0]
            invocation.return_value(None)
            return
        if method == 'Notify':
            app_name, replaces_id, app_icon, summary, body, actions, hints, expire = args
            if replaces_id in self.shown:
                id_ = replaces_id
            else:
                id_ = self.next_id
                self.next_id += 1
            self.record({'method': method, 'sender': sender, 'app_name': app_name, 'replaces_id': replaces_id,
                         'app_icon': app_icon, 'summary': summary, 'body': body, 'actions': actions,
                         'hints': {k: v for k, v in hints.items() if isinstance(v, (str, int, bool))},
                         'expire_timeout': expire, 'id': id_, 'answered': not self.stalled})
            if self.stalled:
                self.held.append(invocation)
                return
            self.shown.add(id_)
            invocation.return_value(GLib.Variant('(u)', (id_,)))
        elif method == 'GetCapabilities':
            self.record({'method': method, 'sender': sender})
            caps = ['actions', 'body'] + (['body-markup'] if self.markup else [])
            invocation.return_value(GLib.Variant('(as)', (caps,)))
        elif method == 'GetServerInformation':
            self.record({'method': method, 'sender': sender})
            invocation.return_value(GLib.Variant('(ssss)', ('quorvel-test', 'Quorvel', '1', '1.2')))
        elif method == 'CloseNotification':
            self.record({'method': method, 'sender': sender, 'id': args[0]})
            if args[0] in self.shown:
                self.shown.discard(args[0])
                self.emit('NotificationClosed', GLib.Variant('(uu)', (args[0], 3)))
            invocation.return_value(None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('log')
    parser.add_argument('--no-markup', action='store_true')
    options = parser.parse_args()

    server = Server(options.log, not options.no_markup)
    loop = GLib.MainLoop()
    server.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        server.bus.register_object(PATH, interface, server.on_call, None, None)

    def acquired(*_):
        print('ready', flush=True)

    def lost(*_):
        loop.quit()

    Gio.bus_own_name_on_connection(server.bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 0


if __name__ == '__main__':
    sys.exit(main())
