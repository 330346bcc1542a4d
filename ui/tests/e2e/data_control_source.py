#!/usr/bin/env python3
"""A clipboard source on a wlroots compositor of the tests' own: it takes the
clipboard, or with --primary the primary selection (through
zwlr_data_control_manager_v1, which needs no focus), with TEXT as one type
alone, and writes it to each reader, then closes the pipe. With
--stop-after BYTES it writes only that many of its bytes and then keeps
the pipe open without writing more, as a source that has stopped, until it
is ended. Prints "ready" once it holds the clipboard;
ends when another takes it. Speaks the Wayland wire protocol itself, with
virtual_input.py's connection.

Usage: data_control_source.py [--primary] [--stop-after BYTES] TYPE TEXT
  (with XDG_RUNTIME_DIR and WAYLAND_DISPLAY set)
"""

import argparse
import os
import signal
import struct
import sys

# Beside it, in the tests' folder and in the copy the tests run from.
from virtual_input import DISPLAY_ID, REGISTRY_ID, Connection, bind, string

MANAGER = "zwlr_data_control_manager_v1"
SEAT = "wl_seat"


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
                # Version 2 has the primary selection.
                manager = bind(conn, globals_[MANAGER], MANAGER, 2 if args.primary else 1)
                seat = bind(conn, globals_[SEAT], SEAT, 1)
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
