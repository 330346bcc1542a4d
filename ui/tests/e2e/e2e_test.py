#!/usr/bin/env python3
"""Lettermill end to end: the built program driven as a person would, on X11
(Xvfb, with and without openbox; xdotool and xclip) and natively on Wayland
(a headless sway of the tests' own; wtype, wl-clipboard and grim). The cases
that mean the same on both run from one table on each.

Usage: e2e_test.py PROGRAM [SCREENSHOT.png [TEST...]]
  unittest's `-k X11` or `-k Wayland` among the TESTs picks one platform.
"""

import fcntl
import glob
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
SCREENSHOT = None

# The stored layout, relative to the client area; the centres stay inside
# the controls when the layout is scaled to a taller font.
EDIT1 = (8, 8, 521, 21)
MEMO1 = (8, 64, 521, 153)
BUTTON1 = (8, 32, 137, 25)  # unicod HEX -> text
BUTTON2 = (160, 32, 137, 25)  # text -> HEX unicod
STORED_SIZE = (543, 262)
CAPTION = "Lettermill - https://lettermill.example.org"

HERE = os.path.dirname(os.path.abspath(__file__))
# The compositor and its clients run as this user when the tests run as root
# (sway refuses to run as root).
TEST_USER = "lettermill-e2e"
# Every desktop not yet closed, for a stop from outside.
OPEN_DESKTOPS = []


def wait_for(what, predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def hex_of(text):
    """The encoding of a str of Windows-1251 characters, CR LF ended."""
    data = text.encode("cp1251")
    return "".join("%04X" % (b if b <= 127 else b + 848) for b in data) + "\r\n"


def launcher_entry():
    """The built launcher entry beside the program's build folder."""
    found = glob.glob(os.path.join(os.path.dirname(PROGRAM), "..", "data", "*.desktop"))
    if len(found) != 1:
        raise AssertionError("no single launcher entry in the build: %r" % found)
    entry = {}
    with open(found[0], encoding="utf-8") as f:
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                entry.setdefault(key, value)
    return os.path.basename(found[0])[: -len(".desktop")], entry


def test_user():
    """(uid, gid) for the compositor and its clients: None to run them as
    this process's own user; as root, a system user of the tests' own, made
    the first time. Several test runs may ask at once."""
    if os.geteuid() != 0:
        return None
    lock_dir = "/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir()
    with open(os.path.join(lock_dir, "lettermill-e2e-user.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for attempt in range(20):
            try:
                entry = pwd.getpwnam(TEST_USER)
                return entry.pw_uid, entry.pw_gid
            except KeyError:
                pass
            useradd = shutil.which("useradd") or "/usr/sbin/useradd"
            # useradd fails while another program holds the account files.
            subprocess.run([useradd, "--system", "--user-group", "--no-create-home",
                            "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                            "--comment", "Lettermill end-to-end tests", TEST_USER],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.1 * attempt)
    raise RuntimeError("cannot create the user " + TEST_USER)


def read_ppm(path):
    """(width, height, rows of (r, g, b)) of a binary PPM file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError("not an 8-bit PPM: %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    return width, height, [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])
                            for x in range(width)] for y in range(height)]


class Desktop:
    """A display server and every process started on it; close() ends them
    all. Each process dies with this one, also when it is killed."""

    user = None  # (uid, gid) the processes run as, or None

    def __init__(self):
        self.processes = []
        self.files = []  # closed with the desktop
        self.env = {}
        self.runtime = tempfile.mkdtemp(prefix="lettermill-e2e-")
        os.chmod(self.runtime, 0o700)
        OPEN_DESKTOPS.append(self)

    def _prefix(self):
        prefix = ["setpriv", "--pdeathsig", "KILL"]
        if self.user:
            prefix += ["--reuid=%d" % self.user[0], "--regid=%d" % self.user[1],
                       "--clear-groups"]
        return prefix + ["--"]

    def _spawn(self, args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs):
        p = subprocess.Popen(self._prefix() + args, stdout=stdout, stderr=stderr,
                             start_new_session=True, **kwargs)
        self.processes.append(p)
        return p

    def spawn(self, args, **kwargs):
        return self._spawn(args, env=self.env, **kwargs)

    def run(self, *args, check=True, data=None, timeout=60):
        result = subprocess.run(self._prefix() + list(args), env=self.env, input=data,
                                capture_output=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError("%s failed: %s" % (args[0], result.stderr.decode()))
        return result.stdout.decode("utf-8", "surrogateescape")

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                    os.killpg(p.pid, signal.SIGCONT)  # a stopped one too
                except ProcessLookupError:
                    pass
        for p in self.processes:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            for stream in (p.stdin, p.stdout):
                if stream:
                    stream.close()
        for f in self.files:
            f.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
        if self in OPEN_DESKTOPS:
            OPEN_DESKTOPS.remove(self)

    def program(self):
        """The program as this desktop's user can run it."""
        return PROGRAM

    def stalled_clipboard_owner(self, text):
        """A clipboard owner of `text` that has stopped: it never answers."""
        owner = self.spawn(self.clipboard_server_command(), stdin=subprocess.PIPE)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()
        wait_for("the clipboard's owner", lambda: self.clipboard(timeout=3) == text)
        owner.send_signal(signal.SIGSTOP)
        return owner


class XServer(Desktop):
    """An Xvfb display, optionally with openbox, and every process started on
    it; close() ends them all."""

    platform = "X11"

    def __init__(self, window_manager):
        super().__init__()
        try:
            self._start(window_manager)
        except BaseException:
            self.close()
            raise

    def _start(self, window_manager):
        read_fd, write_fd = os.pipe()
        # -noreset: otherwise the server resets when its last client leaves,
        # and openbox or the program, connecting during the reset, fails to
        # open the display.
        self.xvfb = self._spawn(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"], pass_fds=(write_fd,), env=os.environ.copy())
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number, QT_QPA_PLATFORM="xcb",
                        XDG_RUNTIME_DIR=self.runtime)
        for var in ("QT_FONT_DPI", "QT_SCALE_FACTOR", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
            self.env.pop(var, None)
        self.window_manager = False
        if window_manager:
            self.start_window_manager()

    def start_window_manager(self):
        self.spawn(["openbox", "--sm-disable"])
        wait_for("openbox", lambda: "window id" in self.run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))
        self.window_manager = True

    def map_characters(self, text):
        """Gives every character of `text` that the keymap lacks a key of its
        own, before typing. xdotool would otherwise map each such character
        to a spare key just for its press and map the next one over it; a
        client that reads the keymap late then sees the next character, or
        none, for the press."""
        table = self.run("xmodmap", "-pke")
        free, have = [], set()
        for line in table.splitlines():
            code, _, syms = line.partition("=")
            if not syms.split():
                free.append(int(code.split()[1]))
            have.update(syms.split())
        wanted = [c for c in sorted(set(text)) if not c.isascii() and "U%04X" % ord(c) not in have]
        if not wanted:
            return
        if len(wanted) > len(free):
            raise AssertionError("no free keys for " + "".join(wanted))
        args = []
        for code, c in zip(reversed(free), wanted):
            args += ["-e", "keycode %d = U%04X" % (code, ord(c))]
        self.run("xmodmap", *args)
        if self.window_manager:
            self.window_manager_sync()

    def window_manager_sync(self):
        """Returns once the window manager has handled every event before:
        it answers a change of the number of desktops in turn."""
        def desktops():
            return int(self.run("xprop", "-root", "_NET_NUMBER_OF_DESKTOPS").split("=")[1])
        want = desktops() % 4 + 1
        self.run("xdotool", "set_num_desktops", str(want))
        wait_for("the window manager", lambda: desktops() == want)

    def find_window(self, app):
        return wait_for("the window", lambda: self.run(
            "xdotool", "search", "--onlyvisible", "--name", "^Lettermill - ",
            check=False).split()[:1])[0]

    def wait_for_focus(self, app):
        # The window manager gives the new window the focus.
        wait_for("focus", lambda: self.run("xdotool", "getwindowfocus").strip() == app.window)

    def client_rect(self, app):
        info = self.run("xwininfo", "-id", app.window)
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines()
                      if ": " in line)
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def move_pointer(self, x, y):
        # mousemove --sync waits for the pointer to move, which it never does
        # when it already stands there: step off first.
        self.run("xdotool", "mousemove", str(x + 1), str(y + 1))
        self.run("xdotool", "mousemove", "--sync", str(x), str(y))

    def click_at(self, x, y, button=1):
        self.move_pointer(x, y)
        self.run("xdotool", "click", str(button))

    def drag(self, start, end):
        self.move_pointer(*start)
        self.run("xdotool", "mousedown", "1")
        self.move_pointer(*end)
        self.run("xdotool", "mouseup", "1")

    def keys(self, *names):
        self.run("xdotool", "key", "--delay", "30", *names)

    def type(self, text):
        self.map_characters(text)
        self.run("xdotool", "type", "--delay", "15", text)
        if self.window_manager and not text.isascii():
            # xdotool types a character the keymap lacks by changing the
            # keymap for it and back; openbox takes a while over the change,
            # and a click meanwhile is lost.
            self.window_manager_sync()

    def set_clipboard(self, text):
        # xclip stays behind to serve the selection until someone takes it.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], env=self.env,
                       input=text.encode("utf-8"), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def clipboard_server_command(self):
        return ["xclip", "-selection", "clipboard", "-i", "-quiet"]  # in the foreground

    def _selection(self, name, timeout=60):
        try:
            r = subprocess.run(["xclip", "-selection", name, "-o", "-t", "UTF8_STRING"],
                               env=self.env, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout.decode("utf-8") if r.returncode == 0 else None

    def clipboard(self, timeout=60):
        return self._selection("clipboard", timeout)

    def primary(self, timeout=60):
        return self._selection("primary", timeout)

    def set_primary(self, text):
        subprocess.run(["xclip", "-selection", "primary", "-i"], env=self.env,
                       input=text.encode("utf-8"), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close_window(self, app):
        return app.close_with_alt_f4()

    def title(self, app):
        return self.run("xdotool", "getwindowname", app.window).strip()

    def launcher_match(self, app):
        """Whether the window names the launcher entry it belongs to."""
        _, entry = launcher_entry()
        wm_class = self.run("xprop", "-id", app.window, "WM_CLASS")
        names = [part.strip().strip('"') for part in wm_class.split("=", 1)[1].split(",")]
        return entry["StartupWMClass"] in names, (entry["StartupWMClass"], names)


class Sway(Desktop):
    """A headless sway of its own, as an unprivileged user with a runtime
    folder of its own, that floats the program's window at its own size;
    close() ends it and every process started on it."""

    platform = "Wayland"

    def __init__(self):
        super().__init__()
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        self.user = test_user()
        app_id, _ = launcher_entry()
        if self.user:
            os.chown(self.runtime, *self.user)
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write("xwayland disable\n"
                    "default_border none\n"
                    "default_floating_border none\n"
                    "focus_follows_mouse no\n"
                    "output HEADLESS-1 resolution 1280x1024 position 0 0\n"
                    'for_window [app_id="%s"] floating enable\n' % app_id)
        os.chmod(config, 0o644)
        self.env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "LANG": "C.UTF-8",  # wtype reads its text by the locale
            "HOME": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
        }
        self.log = open(os.path.join(self.runtime, "sway.log"), "wb")
        self.files.append(self.log)
        self.sway = self.spawn(["sway", "-c", config], stderr=self.log)

        def sockets():
            if self.sway.poll() is not None:
                raise RuntimeError("sway did not start: " + self.sway_log())
            names = os.listdir(self.runtime)
            display = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            return display and ipc and (display[0], ipc[0])

        display, ipc = wait_for("sway's sockets", sockets)
        self.env.update(WAYLAND_DISPLAY=display, SWAYSOCK=os.path.join(self.runtime, ipc),
                        QT_QPA_PLATFORM="wayland")
        def answering():
            try:
                return self.outputs()
            except AssertionError:  # the socket is there before sway listens
                return None

        wait_for("sway's output", answering)
        # Debian's interpreter: the user may not reach another one's files.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        devices = self._own_copy(os.path.join(HERE, "virtual_input.py"))
        self.pointer = self.spawn([python, devices], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        if self.pointer.stdout.readline().strip() != "ready":
            raise RuntimeError("no virtual pointer and keyboard")

    def sway_log(self):
        with open(os.path.join(self.runtime, "sway.log"), errors="replace") as f:
            return f.read()[-2000:]

    def _own_copy(self, path):
        """A copy of `path` in the runtime folder, which the user can read
        wherever the original lies."""
        copy = os.path.join(self.runtime, "bin", os.path.basename(path))
        os.makedirs(os.path.dirname(copy), mode=0o755, exist_ok=True)
        os.chmod(os.path.dirname(copy), 0o755)
        shutil.copy(path, copy)
        os.chmod(copy, 0o755)
        return copy

    def program(self):
        if not hasattr(self, "_program"):
            self._program = self._own_copy(PROGRAM)
        return self._program

    def swaymsg(self, *args):
        return self.run("swaymsg", *args)

    def outputs(self):
        return json.loads(self.swaymsg("-t", "get_outputs"))

    def set_scale(self, scale):
        self.swaymsg("output", "HEADLESS-1", "scale", str(scale))
        wait_for("the scale", lambda: self.outputs()[0]["scale"] == scale)

    def node(self, app):
        """The program's window in sway's tree, or None."""
        def walk(node):
            if node.get("pid") == app.process.pid:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found:
                    return found
            return None
        return walk(json.loads(self.swaymsg("-t", "get_tree")))

    def find_window(self, app):
        def mapped():
            node = self.node(app)
            return node and node.get("visible") and node["rect"]["width"] > 0 and node["id"]
        return wait_for("the window", mapped)

    def wait_for_focus(self, app):
        # sway gives the new window the focus.
        wait_for("focus", lambda: (self.node(app) or {}).get("focused"))

    def client_rect(self, app):
        node = self.node(app)
        rect, inner = node["rect"], node["window_rect"]
        return (rect["x"] + inner["x"], rect["y"] + inner["y"], inner["width"], inner["height"])

    def click_at(self, x, y, button=1):
        self.swaymsg("seat - cursor set %d %d, seat - cursor press button%d, "
                     "seat - cursor release button%d" % (x, y, button, button))

    def drag(self, start, end):
        self.swaymsg("seat - cursor set %d %d, seat - cursor press button1" % start)
        # sway's own cursor commands move the pointer without a motion event
        # while a button is held: the virtual pointer moves it.
        layout = self.outputs()[0]["rect"]
        self.pointer.stdin.write("move %d %d %d %d\n" % (end[0], end[1], layout["width"],
                                                         layout["height"]))
        self.pointer.stdin.flush()
        if self.pointer.stdout.readline().strip() != "ok":
            raise AssertionError("the virtual pointer did not move")
        self.swaymsg("seat - cursor release button1")

    # Each wtype is a new virtual keyboard whose first key is lost while the
    # program takes its keymap: each sequence begins with Escape, which does
    # nothing in the window.
    def keys(self, *names):
        args = ["wtype", "-k", "Escape"]
        for name in names:
            *modifiers, key = name.split("+")
            for m in modifiers:
                args += ["-M", m]
            args += ["-k", key]
            for m in reversed(modifiers):
                args += ["-m", m]
        self.run(*args)

    def type(self, text):
        self.run("wtype", "-k", "Escape", "--", text)

    def set_clipboard(self, text, primary=False):
        option = ["--primary"] if primary else []
        owner = self.spawn(self.clipboard_server_command() + option, stdin=subprocess.PIPE)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()
        # Until the new owner has the clipboard, a read may go to the one
        # before, which may be a stopped one.
        read = self.primary if primary else self.clipboard
        wait_for("the clipboard", lambda: read(timeout=3) == text)

    def set_primary(self, text):
        self.set_clipboard(text, primary=True)

    def clipboard_server_command(self):
        return ["wl-copy", "--foreground"]

    def data_control_source(self, mime_type, text, stop_after=None, primary=False):
        """A new owner of the clipboard (the primary selection when
        `primary`) that offers `text` as `mime_type` alone
        (data_control_source.py), or with `stop_after` gives each reader
        that many of its bytes and then nothing more, keeping the pipe open;
        returns once it owns the clipboard."""
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        # virtual_input.py, which it takes its connection from, is copied
        # beside it at the start.
        script = self._own_copy(os.path.join(HERE, "data_control_source.py"))
        options = ["--primary"] if primary else []
        if stop_after is not None:
            options += ["--stop-after", str(stop_after)]
        source = self.spawn([python, script] + options + [mime_type, text],
                            stdout=subprocess.PIPE, text=True)
        if source.stdout.readline().strip() != "ready":
            raise RuntimeError("the source did not take the clipboard")
        return source

    def windows_of(self, app):
        """The ids of the program's windows in sway's tree: its own and any box."""
        found = []

        def walk(node):
            if node.get("pid") == app.process.pid:
                found.append(node["id"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.swaymsg("-t", "get_tree")))
        return found

    def _paste(self, *options, timeout=60):
        try:
            r = subprocess.run(self._prefix() + ["wl-paste", "-n", "-t",
                                                 "text/plain;charset=utf-8"] + list(options),
                               env=self.env, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout.decode("utf-8") if r.returncode == 0 else None

    def clipboard(self, timeout=60):
        return self._paste(timeout=timeout)

    def primary(self, timeout=60):
        return self._paste("--primary", timeout=timeout)

    def close_window(self, app):
        self.swaymsg("[pid=%d] kill" % app.process.pid)
        return app.process.wait(timeout=30)

    def title(self, app):
        return self.node(app)["name"]

    def launcher_match(self, app):
        app_id, _ = launcher_entry()
        got = self.node(app)["app_id"]
        return got == app_id, (app_id, got)

    def screenshot(self, app, path, enlarge=None):
        """The window as the compositor shows it, in a PPM file at `path`;
        enlarged by grim's own filter by `enlarge`."""
        x, y, w, h = self.client_rect(app)
        inside = os.path.join(self.runtime, "shot.ppm")
        scale = ["-s", str(enlarge)] if enlarge else []
        self.run("grim", "-t", "ppm", *scale, "-g", "%d,%d %dx%d" % (x, y, w, h), inside)
        shutil.copy(inside, path)


class Lettermill:
    """The running program and its window."""

    def __init__(self, x, args=(), env=None, prefix=()):
        self.x = self.desktop = x
        self.errors = tempfile.TemporaryFile()
        x.files.append(self.errors)
        self.process = x._spawn(list(prefix) + [x.program()] + list(args),
                                env=dict(x.env, **(env or {})), stderr=self.errors)
        self.window = x.find_window(self)

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read().decode("utf-8", "replace")

    def client_origin(self):
        return self.desktop.client_rect(self)

    def frame_extents(self):
        out = self.x.run("xprop", "-id", self.window, "_NET_FRAME_EXTENTS", check=False)
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in out.split("=")[1].split(","))

    def at(self, control, dx=None, dy=None):
        """A point of a control on the screen: its centre, or dx, dy from its
        left (right when negative) and top."""
        x0, y0, _, _ = self.client_origin()
        left, top, width, height = control
        x = left + width // 2 if dx is None else left + dx if dx >= 0 else left + width + dx
        y = top + height // 2 if dy is None else top + dy
        return x0 + x, y0 + y

    def click(self, control, button=1):
        self.desktop.click_at(*self.at(control), button=button)

    def keys(self, *names):
        self.desktop.keys(*names)

    def type(self, text):
        self.desktop.type(text)

    def paste_into(self, control, text):
        self.desktop.set_clipboard(text)
        self.click(control)
        self.keys("ctrl+a", "ctrl+v")

    def copy_from(self, control, owner_stalled=False):
        """A field's text, read by select-all and copy. Waits for the program
        as long as it is busy. With the clipboard's owner stalled, the copy
        is the first answer."""
        marker = None if owner_stalled else "<not copied yet>"
        if marker:
            self.desktop.set_clipboard(marker)
        self.click(control)
        self.keys("ctrl+a", "ctrl+c")
        return wait_for("the copy", lambda: (lambda t: t if t not in (None, marker) else None)(
            self.desktop.clipboard(timeout=2 if owner_stalled else 60)))

    def output(self):
        return self.copy_from(MEMO1)

    def input(self):
        return self.copy_from(EDIT1)

    def clear_input(self):
        self.click(EDIT1)
        self.keys("ctrl+a", "BackSpace")

    def close_with_alt_f4(self):
        # Alt+F4 goes to the active window: make sure that is ours, and press
        # again if the window manager took the first press elsewhere.
        for _ in range(3):
            self.x.run("xdotool", "windowactivate", "--sync", self.window, check=False,
                       timeout=10)
            self.keys("alt+F4")
            try:
                return self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        return self.process.wait(timeout=10)


# The cases that mean the same on X11 and on Wayland. Each takes the test,
# whose start() brings the program up on the platform's desktop.

def case_focus_starts_in_the_input_field(t):
    app = t.start()
    app.type("0041")  # nothing clicked before
    app.click(BUTTON1)
    t.assertEqual(app.output(), "A\r\n")


def case_typed_text_enters_the_input_field(t):
    app = t.start()
    for name, text in (("Latin", "Hello, World 0041"), ("Cyrillic", "Привет, Ёжик"),
                       ("both", "Лист 1: list")):
        with t.subTest(name):
            app.clear_input()
            app.type(text)
            t.assertEqual(app.input(), text)


def case_each_button_converts_the_input(t):
    app = t.start()
    app.type("Hi, Ёж")
    app.click(BUTTON2)
    encoded = hex_of("Hi, Ёж")
    t.assertEqual(app.output(), encoded)
    app.clear_input()
    app.type("041F044000410000")
    app.click(BUTTON1)
    t.assertEqual(app.output(), encoded + "ПрA\r\n")


def case_primary_selection_from_field_to_field(t):
    app = t.start()
    app.type("0041 Ёж")
    # Select the input's text with the pointer, middle-click into the output.
    app.desktop.drag(app.at(EDIT1, 3), app.at(EDIT1, -3))
    wait_for("the primary selection", lambda: app.desktop.primary() == "0041 Ёж")
    app.click(MEMO1, button=2)
    # And back: the output's first line, middle-clicked behind the input.
    app.desktop.drag(app.at(MEMO1, 4, 8), app.at(MEMO1, -24, 8))
    wait_for("the primary selection", lambda: app.desktop.primary() == "0041 Ёж")
    app.desktop.click_at(*app.at(EDIT1, -3), button=2)
    t.assertEqual(app.output(), "0041 Ёж")
    t.assertEqual(app.input(), "0041 Ёж0041 Ёж")
    # A field that gave the selection up takes it back when it selects again.
    app.desktop.drag(app.at(EDIT1, -3), app.at(EDIT1, 3))
    wait_for("the primary selection", lambda: app.desktop.primary() == "0041 Ёж0041 Ёж")


def case_paste_from_an_owner_that_never_answers_changes_nothing(t):
    # The clipboard's owner stops answering: the paste gives up, and the
    # selected text it would have replaced stays.
    app = t.start()
    for field, keys in ((EDIT1, ()), (MEMO1, ("Return",))):
        with t.subTest(field=field):
            app.click(field)
            app.type("keep")
            if keys:
                app.keys(*keys)
            app.desktop.set_primary("<not selected yet>")
            owner = app.desktop.stalled_clipboard_owner("never arrives")
            try:
                app.keys("ctrl+a", "ctrl+v")
                # Until it gives up on the paste the program takes nothing
                # else, and keys sent meanwhile may be lost on Wayland, whose
                # virtual keyboards come and go. The pointer's are not: the
                # text selected with it shows when the program is back.
                # From the end, which the whole selection does not hold: a
                # drag from inside it would move the text.
                app.desktop.drag(app.at(field, -24, 60 if keys else 8), app.at(field, 3, 8))
                expected = "keep" if field == EDIT1 else "keep\r\n"
                t.assertEqual(wait_for("the program", lambda: (lambda t: t if t not in (
                    None, "<not selected yet>") else None)(app.desktop.primary(timeout=2))),
                    expected)
                # With the clipboard's owner still stalled, the copy is the
                # first answer.
                t.assertEqual(app.copy_from(field, owner_stalled=True), expected)
            finally:
                owner.kill()


def case_closing_from_the_desktop_ends_with_status_0_and_no_word(t):
    app = t.start()
    app.type("Hi")
    app.click(BUTTON2)
    t.assertEqual(app.output(), "00480069\r\n")
    status = app.desktop.close_window(app)
    t.assertEqual((status, app.stderr()), (0, ""))


def case_window_is_named_by_its_caption_and_launcher_entry(t):
    app = t.start()
    # Nothing of the toolkit's, such as the application's name, is added.
    t.assertEqual(app.desktop.title(app), CAPTION)
    matches, names = app.desktop.launcher_match(app)
    t.assertTrue(matches, names)


def case_result_lands_at_the_end_whatever_the_caret(t):
    app = t.start()
    app.click(MEMO1)
    app.type("abc")
    app.keys("Home")
    app.click(EDIT1)
    app.type("Hi")
    app.click(BUTTON2)
    t.assertEqual(app.output(), "abc00480069\r\n")


def case_keyboard_and_focus(t):
    app = t.start()
    # The focus starts in the input field; Enter there presses nothing
    # and Esc does nothing.
    app.type("Hi")
    app.keys("Return", "Escape")
    # Tab goes to the output field, where Enter starts a line, and Tab
    # leaves it without typing a tab.
    app.keys("Tab", "Return", "Tab")
    # Now on "unicod HEX -> text": Space decodes "Hi" (nothing but the
    # line end); Tab, and Enter on "text -> HEX unicod" encodes.
    app.keys("space", "Tab", "Return")
    # Tab wraps round to the input field, which selects its text whole,
    # so typing replaces it.
    app.keys("Tab")
    app.type("0041")
    app.keys("shift+Tab", "shift+Tab", "space")
    t.assertEqual(app.output(), "\r\n\r\n00480069\r\nA\r\n")
    t.assertEqual(app.input(), "0041")


def case_clicked_button_keeps_the_focus(t):
    app = t.start()
    app.type("0042")
    app.click(BUTTON1)
    app.keys("Return", "space")
    t.assertEqual(app.output(), "B\r\nB\r\nB\r\n")


SHARED_CASES = [
    case_focus_starts_in_the_input_field,
    case_typed_text_enters_the_input_field,
    case_each_button_converts_the_input,
    case_primary_selection_from_field_to_field,
    case_paste_from_an_owner_that_never_answers_changes_nothing,
    case_closing_from_the_desktop_ends_with_status_0_and_no_word,
    case_window_is_named_by_its_caption_and_launcher_entry,
    case_result_lands_at_the_end_whatever_the_caret,
    case_keyboard_and_focus,
    case_clicked_button_keeps_the_focus,
]


class OnDesktop(unittest.TestCase):
    """A desktop of the platform's per test; the program comes up on it with
    start()."""

    def setUp(self):
        self.desktop = self.make_desktop()
        self.addCleanup(self.desktop.close)
        self.apps = []

    def start(self, args=(), env=None, prefix=()):
        app = Lettermill(self.desktop, args, env, prefix)
        self.apps.append(app)
        self.desktop.wait_for_focus(app)
        return app

    def tearDown(self):
        for app in self.apps:
            if app.process.poll() is None:
                status = self.desktop.close_window(app)
                self.assertEqual(status, 0, app.stderr())


class X11Cases(OnDesktop):
    make_desktop = staticmethod(lambda: XServer(window_manager=True))


class WaylandCases(OnDesktop):
    make_desktop = Sway


def _add_shared_cases():
    for case in SHARED_CASES:
        name = "test_" + case.__name__[len("case_"):]
        for cls in (X11Cases, WaylandCases):
            setattr(cls, name, lambda self, case=case: case(self))


_add_shared_cases()


class X11WithWindowManager(unittest.TestCase):
    def setUp(self):
        self.x = XServer(window_manager=True)
        self.addCleanup(self.x.close)
        self.app = Lettermill(self.x)
        self.x.wait_for_focus(self.app)

    def tearDown(self):
        if self.app.process.poll() is None:
            self.assertEqual(self.app.close_with_alt_f4(), 0)

    def test_place_and_outer_size(self):
        left, right, top, bottom = wait_for("frame extents", self.app.frame_extents)
        wait_for("the outer size", lambda: self.app.client_origin()[2:] ==
                 (STORED_SIZE[0] - left - right, STORED_SIZE[1] - top - bottom))
        x, y, w, h = self.app.client_origin()
        self.assertEqual((x - left, y - top), (192, 114))
        self.assertEqual((w + left + right, h + top + bottom), STORED_SIZE)

    def test_encode_and_decode_cyrillic(self):
        self.app.paste_into(EDIT1, "Привет, Ёж")
        self.app.click(BUTTON2)
        encoded = hex_of("Привет, Ёж")
        self.assertEqual(self.app.output(), encoded)
        self.assertIn("041F0440", encoded)  # П р as their Unicode code points
        self.assertIn("03F8", encoded)  # Ё is the byte 0xA8 plus 848

        self.app.clear_input()
        self.app.type("041F04400438043204350442")
        self.app.click(BUTTON1)
        self.assertEqual(self.app.output(), encoded + "Привет\r\n")
        if SCREENSHOT:
            self.app.click(MEMO1)  # drop the copy's selection
            self.x.run("import", "-window", "root", "-crop", "543x262+192+114", SCREENSHOT)

    def test_paste_of_more_than_a_mebibyte(self):
        text = ("Жёлтый " * 160000)[: (1 << 20) + 4096]
        self.app.paste_into(EDIT1, text)
        self.app.click(BUTTON2)
        out = self.app.output()
        self.assertEqual(len(out), 4 * len(text) + 2)
        self.assertEqual(out, hex_of(text))

    def test_input_field_keeps_four_mebibytes_through_paste_typing_and_copy(self):
        text = ("Жёлтый 0041 " * 400000)[: 4 << 20]
        self.app.paste_into(EDIT1, text)
        self.app.keys("End")
        self.app.type("x")
        got = self.app.input()
        self.assertEqual(len(got), len(text) + 1)
        self.assertEqual(got, text + "x")

    def test_keys_in_a_four_mebibyte_result(self):
        # 1 MiB of input becomes 4 Mi digits on one line of the output
        # field, which then takes keys at both ends like any text.
        text = ("Жёлтый " * 160000)[: 1 << 20]
        self.app.paste_into(EDIT1, text)
        self.app.click(BUTTON2)
        self.app.click(MEMO1)
        self.app.keys("ctrl+Home")
        self.app.type("x")
        self.app.keys("ctrl+End")
        self.app.type("y")
        out = self.app.output()
        self.assertEqual(len(out), 4 * len(text) + 4)
        self.assertEqual(out, "x" + hex_of(text) + "y")


class X11Drags(unittest.TestCase):
    """Drags between two running programs, each in its own window."""

    def setUp(self):
        self.x = XServer(window_manager=True)
        self.addCleanup(self.x.close)
        self.apps = []

    def start(self, place=None):
        app = Lettermill(self.x)
        # The window found may be another program's: take the new one.
        known = [other.window for other in self.apps]
        app.window = wait_for("the new window", lambda: [w for w in self.x.run(
            "xdotool", "search", "--onlyvisible", "--name", "^Lettermill - ",
            check=False).split() if w not in known][:1])[0]
        self.apps.append(app)
        self.x.wait_for_focus(app)
        if place:
            # Apart: the stored place is the same for both.
            self.x.run("xdotool", "windowmove", "--sync", app.window, *map(str, place))
            wait_for("the window's place", lambda: app.client_origin()[:2] != (192, 114))
        return app

    def tearDown(self):
        # Both live: each closes as a program should.
        for app in self.apps:
            self.assertIsNone(app.process.poll(), app.stderr())
            self.assertEqual(app.close_with_alt_f4(), 0, app.stderr())

    def drag_between(self, start, end):
        """A drag from `start` to `end` with steps on the way, so that the
        target answers the drag's position before the button goes up."""
        self.x.move_pointer(*start)
        self.x.run("xdotool", "mousedown", "1")
        for dx in (12, 24, 36):
            self.x.move_pointer(start[0] + dx, start[1])
        for dx in (-20, -10, 0):
            self.x.move_pointer(end[0] + dx, end[1])
        self.x.run("xdotool", "mouseup", "1")

    def test_drag_of_32_mebibytes_between_two_programs_arrives_whole(self):
        # 8 Mi characters encode to 32 MiB of digits in the source's output,
        # more than the X server takes in one request.
        text = ("0123456789abcdef" * (1 << 19))
        source, target = self.start(), self.start((192, 500))
        source.paste_into(EDIT1, text)
        self.assertEqual(len(source.input()), len(text))
        source.click(BUTTON2)
        encoded = hex_of(text)
        self.assertEqual(len(encoded), (32 << 20) + 2)
        source.click(MEMO1)
        source.keys("ctrl+a")
        self.drag_between(source.at(MEMO1, 20, 8), target.at(MEMO1))
        # The text moves: it arrives whole, and only then leaves the source.
        arrived = target.copy_from(MEMO1)
        self.assertEqual(len(arrived), len(encoded))
        self.assertTrue(arrived == encoded)
        self.assertIsNone(source.process.poll(), source.stderr())
        source.click(MEMO1)
        source.type("x")
        self.assertEqual(source.copy_from(MEMO1), "x")


class X11WithoutWindowManager(unittest.TestCase):
    def test_place_and_size_then_close_under_a_late_window_manager(self):
        x = XServer(window_manager=False)
        self.addCleanup(x.close)
        app = Lettermill(x)
        self.assertEqual(app.client_origin(), (192, 114) + STORED_SIZE)
        # Without a window manager the focus is the program's to take.
        x.run("xdotool", "windowfocus", "--sync", app.window)
        app.type("Hi")
        app.click(BUTTON2)
        self.assertEqual(app.output(), "00480069\r\n")
        # Alt+F4 needs a window manager: start one under the running program.
        x.start_window_manager()
        wait_for("the frame", lambda: app.frame_extents() != (0, 0, 0, 0))
        x.run("xdotool", "windowactivate", "--sync", app.window, check=False)
        app.click(EDIT1)
        self.assertEqual(app.close_with_alt_f4(), 0)


def no_display_cases(platform):
    """Environments and arguments without a usable display, by name."""
    base = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
    runtime = tempfile.gettempdir()
    no_socket = dict(base, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="lettermill-no-such-socket")
    return {
        "X11": {
            "no DISPLAY": (base, []),
            "a display that is not there": (dict(base, DISPLAY=":77777"), []),
            "-display": (base, ["-display", ":77777"]),
        },
        "Wayland": {
            "a WAYLAND_DISPLAY that names no socket": (
                dict(no_socket, QT_QPA_PLATFORM="wayland"), []),
            "-platform wayland and a socket path that is not there": (
                dict(base, WAYLAND_DISPLAY="/nonexistent/wayland-0"), ["-platform", "wayland"]),
            "a Wayland session whose socket is not there": (
                dict(no_socket, XDG_SESSION_TYPE="wayland"), []),
        },
    }[platform]


class NoDisplay:
    def check_no_display(self, platform):
        for name, (env, args) in no_display_cases(platform).items():
            with self.subTest(name):
                r = subprocess.run([PROGRAM] + args, env=env, capture_output=True,
                                   timeout=60, cwd="/tmp")
                self.assertEqual(r.returncode, 1, r.stderr)
                lines = r.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("cannot open a display", lines[0])
                self.assertIn("xvfb-run -a", lines[0])


class WaylandStartUp(NoDisplay, unittest.TestCase):
    def test_without_a_display_it_says_so_and_exits_with_1(self):
        self.check_no_display("Wayland")


class X11StartAndEnd(NoDisplay, unittest.TestCase):
    def test_without_a_display_it_says_so_and_exits_with_1(self):
        self.check_no_display("X11")

    def test_window_destroyed_from_outside_ends_the_program(self):
        x = XServer(window_manager=True)
        self.addCleanup(x.close)
        app = Lettermill(x)
        # XDestroyWindow, not a polite close request.
        x.run("xdotool", "windowclose", app.window)
        self.assertEqual(app.process.wait(timeout=30), 0)


class WaylandOnly(OnDesktop):
    make_desktop = Sway

    def test_window_floats_at_its_stored_size(self):
        # The compositor places the window; its size is the form's.
        app = self.start()
        node = self.desktop.node(app)
        self.assertEqual(node["type"], "floating_con")
        self.assertEqual(node["shell"], "xdg_shell")  # native, not through XWayland
        self.assertEqual(self.desktop.client_rect(app)[2:], STORED_SIZE)

    def test_scale_2_gives_a_sharp_window_whose_controls_fit(self):
        # The check must tell the window drawn at scale 2 from the one drawn
        # at scale 1 and enlarged, by doubling its pixels or with a filter.
        app = self.start()
        small = self.screenshot(app, "scale1")
        filtered = self.screenshot(app, "scale1-filtered", enlarge=2)
        self.assertEqual(self.desktop.close_window(app), 0)
        doubled = [[p for p in row for _ in (0, 1)] for row in small for _ in (0, 1)]

        self.desktop.set_scale(2)
        app = self.start()
        self.assertEqual(self.desktop.client_rect(app)[2:], STORED_SIZE)
        rows = self.screenshot(app, "scale2")
        if SCREENSHOT:
            subprocess.run(["convert", os.path.join(self.desktop.runtime, "scale2.ppm"),
                            os.path.splitext(SCREENSHOT)[0] + "-wayland-scale2.png"], check=False)
        self.assertEqual(self.desktop.close_window(app), 0)
        self.assertEqual(app.stderr(), "")

        self.assertEqual((len(rows[0]), len(rows)), (2 * STORED_SIZE[0], 2 * STORED_SIZE[1]))
        self.assertEqual((len(filtered[0]), len(filtered)), (len(rows[0]), len(rows)))
        self.assertGreater(fine_steps(rows), 500, "the window is not sharp")
        self.assertEqual(fine_steps(doubled), 0)
        self.assertLess(fine_steps(filtered), 50)
        # The controls fit: no scroll bars, nothing but the window's own
        # colour right of and below them.
        width, height = len(rows[0]), len(rows)
        background = rows[height - 1][width - 1]
        right_edge = 2 * (EDIT1[0] + EDIT1[2]) + 4
        bottom_edge = 2 * (MEMO1[1] + MEMO1[3]) + 4
        for y in range(height):
            self.assertEqual(set(rows[y][right_edge:]), {background}, y)
        for y in range(bottom_edge, height):
            self.assertEqual(set(rows[y]), {background}, y)
        # And each control's edges stand at its stored place, twice as far.
        for control in (EDIT1, MEMO1, BUTTON1, BUTTON2):
            left, top, w, h = (2 * v for v in control)
            row = rows[top + h // 2]
            self.assertEqual(row[left - 2:left], [background] * 2, control)
            self.assertNotEqual(set(row[left:left + 3]), {background}, control)
            self.assertNotEqual(set(row[left + w - 3:left + w]), {background}, control)
            self.assertEqual(row[left + w:left + w + 2], [background] * 2, control)

    def screenshot(self, app, name, enlarge=None):
        path = os.path.join(self.desktop.runtime, name + ".ppm")
        self.desktop.screenshot(app, path, enlarge)
        return read_ppm(path)[2]

    def test_the_toolkit_chooses_between_two_displays(self):
        # With both DISPLAY and WAYLAND_DISPLAY set, the program leaves the
        # choice to the toolkit, which takes Wayland, and -platform to the
        # user.
        x = XServer(window_manager=True)
        self.addCleanup(x.close)
        both = dict(self.desktop.env, DISPLAY=x.env["DISPLAY"])
        both.pop("QT_QPA_PLATFORM")
        for name, args, on in (("the toolkit's choice", [], self.desktop),
                               ("-platform wayland", ["-platform", "wayland"], self.desktop),
                               ("-platform xcb", ["-platform", "xcb"], x)):
            with self.subTest(name):
                # Started by the compositor's user, shown on either display.
                app = Lettermill.__new__(Lettermill)
                app.desktop = app.x = on
                app.errors = tempfile.TemporaryFile()
                self.desktop.files.append(app.errors)
                app.process = self.desktop._spawn([self.desktop.program()] + args, env=both,
                                                  stderr=app.errors)
                app.window = on.find_window(app)
                self.assertEqual(on.title(app), CAPTION)
                self.assertEqual(on.close_window(app), 0)
                self.assertEqual(app.stderr(), "")


class WaylandPaste(OnDesktop):
    """Pastes from other programs under sway, which the program reads from
    the clipboard's source itself (data-control), not through the toolkit."""

    make_desktop = Sway

    def paste(self, app, field, middle=False):
        """A paste over all `field` holds (Ctrl+A, Ctrl+V), or with `middle`
        the middle button let go below its text."""
        if middle:
            app.click(field, button=2)
        else:
            app.click(field)
            app.keys("ctrl+a", "ctrl+v")

    def assertHolds(self, app, field, expected):
        """Checks that `field` holds `expected`, copied by Ctrl+A and
        Ctrl+C. The program takes them after the keys and clicks before
        them, so after the pastes they follow; a marker put on the
        clipboard first, as copy_from() does, could be what a paste not yet
        begun reads."""
        app.click(field)
        app.keys("ctrl+a", "ctrl+c")
        got = []

        def copied():
            # The program's copy, by the fields' own type beside the text.
            if "application/x-lettermill-cp1251" not in self.desktop.run(
                    "wl-paste", "--list-types", check=False).split():
                return False
            got.append(self.desktop.clipboard(timeout=5))
            return got[-1] == expected
        try:
            wait_for("the copy", copied)
        except AssertionError:
            self.assertEqual(got[-1] if got else None, expected)

    def test_each_text_type_it_takes(self):
        # The toolkit's own reader takes none of the X11 names: a paste of
        # them is the program's own reader at work.
        app = self.start()
        for mime_type in ("text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING",
                          "TEXT"):
            with self.subTest(mime_type):
                owner = self.desktop.data_control_source(mime_type, "Ёж €\nline " + mime_type)
                self.paste(app, EDIT1)
                self.paste(app, MEMO1)
                self.assertHolds(app, EDIT1, "Ёж €line " + mime_type)
                self.assertHolds(app, MEMO1, "Ёж €\r\nline " + mime_type)
                owner.kill()

    def test_the_middle_button_takes_the_primary_selection(self):
        # UTF8_STRING alone, which the toolkit's reader does not take. Let
        # go below the text: at the end of it.
        app = self.start()
        app.click(MEMO1)
        app.type("keep ")
        owner = self.desktop.data_control_source("UTF8_STRING", "Ёж\nline", primary=True)
        self.paste(app, MEMO1, middle=True)
        self.assertHolds(app, MEMO1, "keep Ёж\r\nline")
        owner.kill()

    def test_a_large_text_with_lines_arrives_as_each_field_keeps_it(self):
        # Several pieces of the pipe, with both line ends, Cyrillic, and
        # characters the code page lacks (one '?' each, outside the BMP too).
        lines = ["Строка %d: Жёлтый € ü 😀 text" % i for i in range(90000)]
        text = "".join(line + ("\r\n" if i % 2 else "\n") for i, line in enumerate(lines))
        self.assertGreater(len(text.encode("utf-8")), 3 << 20)
        kept = [line.replace("ü", "?").replace("😀", "?") for line in lines]
        app = self.start()
        self.desktop.set_clipboard(text)
        self.paste(app, MEMO1)
        self.paste(app, EDIT1)
        self.assertHolds(app, MEMO1, "".join(line + "\r\n" for line in kept))
        self.assertHolds(app, EDIT1, "".join(kept))

    def test_the_exact_bytes_of_another_lettermill(self):
        # A lone LF, which the other program's output field holds after
        # decoding 000A: its exact bytes keep it, where its text would bring
        # CR LF.
        source = self.start()
        self.desktop.swaymsg("[pid=%d] move position 0 500" % source.process.pid)
        wait_for("the window's place", lambda: source.client_origin()[1] >= 500)
        source.type("000A0041")
        source.click(BUTTON1)
        source.click(MEMO1)
        source.keys("ctrl+a", "ctrl+c")
        wait_for("the copy", lambda: self.desktop.clipboard(timeout=5) == "\nA\r\n")
        # Behind a character, so that the copy of it differs from the
        # other program's.
        target = self.start()
        target.click(MEMO1)
        target.type("x")
        target.keys("ctrl+v")
        self.assertHolds(target, MEMO1, "x\nA\r\n")

    def test_a_source_that_stops_changes_nothing(self):
        app = self.start()
        for name, count in (("never writes", 0), ("stops half way", 5)):
            with self.subTest(name):
                app.clear_input()
                app.type("keep")
                source = self.desktop.data_control_source("text/plain;charset=utf-8",
                                                          "never arrives", stop_after=count)
                try:
                    app.keys("ctrl+a", "ctrl+v")
                    # The paste gives up after 5 s of silence; keys sent
                    # meanwhile may be lost.
                    time.sleep(7)
                finally:
                    source.kill()
                self.assertEqual(app.input(), "keep")
        self.desktop.set_clipboard("next")
        self.paste(app, EDIT1)
        self.assertHolds(app, EDIT1, "next")

    def test_a_paste_too_large_for_the_room_left_says_so(self):
        # Under an address-space limit with room for a third of it: the box,
        # the field as it was, and a paste that fits works after. The limit
        # is set from the start, by a program as large as a first one.
        first = self.start()
        with open("/proc/%d/status" % first.process.pid) as status:
            peak = next(int(line.split()[1]) for line in status if line.startswith("VmPeak:"))
        self.desktop.close_window(first)
        app = self.start(prefix=["prlimit", "--as=%d" % (peak * 1024 + (48 << 20)), "--"])
        app.type("keep")
        self.desktop.set_clipboard("0123456789abcdef" * (3 << 20))
        app.click(EDIT1)
        app.keys("ctrl+a", "ctrl+v")
        wait_for("the box", lambda: len(self.desktop.windows_of(app)) == 2)
        app.keys("Return")
        wait_for("the box to close", lambda: len(self.desktop.windows_of(app)) == 1)
        self.assertEqual(app.input(), "keep")
        self.desktop.set_clipboard("small")
        self.paste(app, EDIT1)
        self.assertHolds(app, EDIT1, "small")


def fine_steps(rows):
    """How many steep steps an image has between the two pixels of a pair
    (columns or rows 2i and 2i + 1): detail finer than two pixels, which a
    window drawn at scale 1 and enlarged twice does not have."""
    def steep(a, b):
        return abs(a[0] - b[0]) + abs(a[1] - b[1]) + abs(a[2] - b[2]) > 3 * 96
    count = 0
    for y, row in enumerate(rows):
        count += sum(steep(row[x], row[x + 1]) for x in range(0, len(row) - 1, 2))
        if y % 2 == 0 and y + 1 < len(rows):
            below = rows[y + 1]
            count += sum(steep(a, b) for a, b in zip(row, below))
    return count


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 2:
        SCREENSHOT = os.path.abspath(sys.argv[2])

    def end_everything(number, frame):
        # Stopped from outside (a time limit, Ctrl+C): the servers and what
        # runs on them would outlive the test otherwise.
        for desktop in list(OPEN_DESKTOPS):
            desktop.close()
        os._exit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, end_everything)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
