#!/usr/bin/env python3
"""Gives a headless wlroots compositor's seat a pointer and a keyboard, so
that its clients get pointer and keyboard events all along. A compositor
with no such device tells its clients it has none, and they drop their
pointer or keyboard; a tool that brings its own keyboard for one sequence
(wtype) then loses keys while a client takes it up again. Holds a virtual
pointer (zwlr_virtual_pointer_v1) and a virtual keyboard
(zwp_virtual_keyboard_v1, which types nothing itself) until the compositor
goes away, standard input closes, or this process is ended. Prints "ready"
once the compositor has them.

The pointer is placed and pressed through the compositor itself (sway's
`seat - cursor ...`), but sway moves it that way without telling the client
under a held button, so a drag moves it here: each line "move X Y WIDTH
HEIGHT" on standard input moves it to (X, Y) of a layout of WIDTH x HEIGHT,
and "ok" says the compositor has handled the motion.

Speaks the Wayland wire protocol itself, since no Python binding is at hand.

Usage: virtual_input.py   (with XDG_RUNTIME_DIR and WAYLAND_DISPLAY set)
"""

import array
import os
import selectors
import socket
import struct
import sys
import time

DISPLAY_ID, REGISTRY_ID = 1, 2
POINTER_MANAGER = "zwlr_virtual_pointer_manager_v1"
KEYBOARD_MANAGER = "zwp_virtual_keyboard_manager_v1"
SEAT = "wl_seat"
# A keymap with one key, which is never pressed.
KEYMAP = b"""xkb_keymap {
xkb_keycodes "(unnamed)" { minimum = 8; maximum = 9; <K1> = 9; };
xkb_types "(unnamed)" { include "complete" };
xkb_compatibility "(unnamed)" { include "complete" };
xkb_symbols "(unnamed)" { key <K1> { [ Escape ] }; };
};
\0"""


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b""
        self.fds = []
        # New ids follow on from the highest in use, without gaps.
        self.last_id = REGISTRY_ID

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def request(self, obj, opcode, payload=b"", fds=()):
        message = struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload
        if fds:
            self.sock.sendmsg([message], [(socket.SOL_SOCKET, socket.SCM_RIGHTS,
                                           struct.pack("<%di" % len(fds), *fds))])
        else:
            self.sock.sendall(message)

    def sync(self):
        """Asks for a done event on a new callback; returns its id."""
        callback = self.new_id()
        self.request(DISPLAY_ID, 0, struct.pack("<I", callback))
        return callback

    def events(self):
        """The complete events received so far, as (object, opcode, payload);
        the descriptors that came with them wait in self.fds, in order. None
        once the compositor has closed the connection."""
        fds = array.array("i")
        chunk, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(16 * fds.itemsize))
        if not chunk:
            return None
        for level, kind, data in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds.frombytes(data[:len(data) - len(data) % fds.itemsize])
        self.fds.extend(fds)
        self.buffer += chunk
        got = []
        while len(self.buffer) >= 8:
            obj, word = struct.unpack_from("<II", self.buffer)
            size = word >> 16
            if len(self.buffer) < size:
                break
            got.append((obj, word & 0xFFFF, self.buffer[8:size]))
            self.buffer = self.buffer[size:]
        return got


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def bind(conn, name, interface, version):
    obj = conn.new_id()
    conn.request(REGISTRY_ID, 0, struct.pack("<I", name) + string(interface) +
                 struct.pack("<II", version, obj))
    return obj


def create_devices(conn, globals_):
    """Binds what it needs of `globals_` (interface: name) and creates the
    two devices; returns the pointer's id."""
    for interface in (POINTER_MANAGER, KEYBOARD_MANAGER, SEAT):
        if interface not in globals_:
            sys.exit("virtual_input: the compositor has no " + interface)
    pointer_manager = bind(conn, globals_[POINTER_MANAGER], POINTER_MANAGER, 1)
    pointer = conn.new_id()
    # create_virtual_pointer(seat: none, the default seat)
    conn.request(pointer_manager, 0, struct.pack("<II", 0, pointer))
    seat = bind(conn, globals_[SEAT], SEAT, 1)
    keyboard_manager = bind(conn, globals_[KEYBOARD_MANAGER], KEYBOARD_MANAGER, 1)
    keyboard = conn.new_id()
    conn.request(keyboard_manager, 0, struct.pack("<II", seat, keyboard))
    keymap = os.memfd_create("keymap")
    os.write(keymap, KEYMAP)
    # keymap(format: xkb_v1, fd, size)
    conn.request(keyboard, 0, struct.pack("<II", 1, len(KEYMAP)), fds=(keymap,))
    os.close(keymap)
    return pointer


def main():
    conn = Connection(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]))
    conn.request(DISPLAY_ID, 1, struct.pack("<I", REGISTRY_ID))  # get_registry
    announced = conn.sync()
    globals_ = {}
    pointer = ready = None
    waiting = set()  # callbacks that follow motions
    selector = selectors.DefaultSelector()
    selector.register(conn.sock, selectors.EVENT_READ, "compositor")
    selector.register(sys.stdin, selectors.EVENT_READ, "commands")
    while True:
        for key, _ in selector.select():
            if key.data == "commands":
                line = sys.stdin.readline()
                if not line:
                    return
                x, y, width, height = (float(v) for v in line.split()[1:5])
                now = int(time.monotonic() * 1000) & 0xFFFFFFFF  # as the compositor counts
                # motion_absolute(time, x, y, x_extent, y_extent), then frame
                conn.request(pointer, 1, struct.pack("<IIIII", now, round(x * 256),
                                                     round(y * 256), round(width * 256),
                                                     round(height * 256)))
                conn.request(pointer, 4)
                waiting.add(conn.sync())
                continue
            events = conn.events()
            if events is None:
                return
            for obj, opcode, payload in events:
                if obj == DISPLAY_ID and opcode == 0:  # error
                    sys.exit("virtual_input: the compositor reported an error")
                if obj == REGISTRY_ID and opcode == 0:  # global: name, interface, version
                    name, length = struct.unpack_from("<II", payload)
                    globals_.setdefault(payload[8:8 + length - 1].decode(), name)
                elif obj == announced:
                    pointer = create_devices(conn, globals_)
                    ready = conn.sync()
                elif obj == ready:
                    print("ready", flush=True)
                elif obj in waiting:
                    waiting.discard(obj)
                    print("ok", flush=True)


if __name__ == "__main__":
    main()
