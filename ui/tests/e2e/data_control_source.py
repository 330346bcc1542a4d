#!/usr/bin/env python3
"""A clipboard source on a wlroots compositor of the tests' own: it takes the
clipboard, or with --primary the primary selection (through
zwlr_data_control_manager_v1, which needs no focus), with TEXT as one type
alone, and writes it to each reader, then closes the pipe. With --stop-after BYTES it writes only that many of its bytes and
then keeps the pipe open without writing more, as a source that has
stopped, until it is ended. Prints "ready" once it holds the clipboard;
ends when another takes it. Speaks the Wayland wire protocol itself, as
virtual_input.py does.

Usage: data_control_source.py [--primary] [--stop-after BYTES] TYPE TEXT
  (with XDG_RUNTIME_DIR and WAYLAND_DISPLAY set)
"""

import argparse
import array
import os
import signal
import socket
import struct
import sys

DISPLAY_ID, REGISTRY_ID = 1, 2
MANAGER = "zwlr_data_control_manager_v1"
SEAT = "wl_seat"


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer, self.fds = b"", []
        self.last_id = REGISTRY_ID

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def request(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload)

    def sync(self):
        callback = self.new_id()
        self.request(DISPLAY_ID, 0, struct.pack("<I", callback))
        return callback

    def events(self):
        """The complete events received so far, as (object, opcode, payload);
        the descriptors that came with them wait in self.fds. None once the
        compositor has closed the connection."""
        fds = array.array("i")
        data, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(16 * fds.itemsize))
        if not data:
            return None
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds.frombytes(payload[:len(payload) - len(payload) % fds.itemsize])
        self.fds.extend(fds)
        self.buffer += data
        got = []
        while len(self.buffer) >= 8:
            obj, word = struct.unpack_from("<II", self.buffer)
            size = word >> 16
            if len(self.buffer) < size:
                break
            got.append((obj, word & 0xFFFF, self.buffer[8:size]))
            self.buffer = self.buffer[size:]
        return got


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--primary", action="store_true")
    parser.add_argument("--stop-after", type=int)
    parser.add_argument("type")
    parser.add_argument("text")
    args = parser.parse_args()
    mime_type, text = args.type, args.text.encode("utf-8")
    conn = Connection(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]))
    conn.request(DISPLAY_ID, 1, struct.pack("<I", REGISTRY_ID))  # get_registry
    announced = conn.sync()
    globals_, source, ready, held = {}, None, None, []
    # A reader that gives up closes its end: writing then must not end this.
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    while True:
        events = conn.events()
        if events is None:
            return
        for obj, opcode, payload in events:
            if obj == DISPLAY_ID and opcode == 0:
                sys.exit("data_control_source: the compositor reported an error")
            if obj == REGISTRY_ID and opcode == 0:  # global: name, interface, version
                name, length = struct.unpack_from("<II", payload)
                globals_.setdefault(payload[8:8 + length - 1].decode(), name)
            elif obj == announced:
                for interface in (MANAGER, SEAT):
                    if interface not in globals_:
                        sys.exit("data_control_source: the compositor has no " + interface)
                manager, seat = conn.new_id(), conn.new_id()
                # Version 2 has the primary selection.
                conn.request(REGISTRY_ID, 0, struct.pack("<I", globals_[MANAGER]) +
                             string(MANAGER) + struct.pack("<II", 2 if args.primary else 1,
                                                           manager))
                conn.request(REGISTRY_ID, 0, struct.pack("<I", globals_[SEAT]) +
                             string(SEAT) + struct.pack("<II", 1, seat))
                source, device = conn.new_id(), conn.new_id()
                conn.request(manager, 0, struct.pack("<I", source))  # create_data_source
                conn.request(source, 0, string(mime_type))  # offer
                conn.request(manager, 1, struct.pack("<II", device, seat))  # get_data_device
                # set_primary_selection or set_selection
                conn.request(device, 2 if args.primary else 0, struct.pack("<I", source))
                ready = conn.sync()
            elif obj == ready:
                print("ready", flush=True)
            elif obj == source and opcode == 0:  # send: mime type, fd
                fd = conn.fds.pop(0)
                data = text if args.stop_after is None else text[:args.stop_after]
                try:
                    while data:
                        data = data[os.write(fd, data):]
                except OSError:
                    pass
                if args.stop_after is None:
                    os.close(fd)
                else:
                    held.append(fd)  # open, and silent, until this ends
            elif obj == source and opcode == 1:  # cancelled: another owns it now
                return


if __name__ == "__main__":
    main()
