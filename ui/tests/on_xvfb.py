#!/usr/bin/env python3
"""Runs a command on an X server of its own and returns its exit status.

    on_xvfb.py COMMAND [ARGS...]

The server picks its own display number (-displayfd), so that tests started
side by side never race for one, and it never resets (-noreset): without
that, the server resets when its last client leaves, and a client that
connects in the middle of the reset fails to open the display."""

import os
import signal
import subprocess
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: on_xvfb.py COMMAND [ARGS...]")
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp",
                               "-screen", "0", "1280x1024x24"], pass_fds=(write_fd,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.wait()
        sys.exit("on_xvfb.py: Xvfb did not start")
    try:
        env = dict(os.environ, DISPLAY=":" + number)
        env.pop("WAYLAND_DISPLAY", None)
        status = subprocess.call(sys.argv[1:], env=env)
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    # A command ended by a signal is reported as the shell would.
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
