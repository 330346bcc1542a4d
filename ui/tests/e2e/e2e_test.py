#!/usr/bin/env python3
"""Lettermill end to end: the built program on Xvfb, driven as a person
would with xdotool and xclip, with and without a window manager (openbox).

Usage: e2e_test.py PROGRAM [SCREENSHOT.png [TEST...]]
"""

import os
import signal
import subprocess
import sys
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


class XServer:
    """An Xvfb display, optionally with openbox, and every process started on
    it; close() ends them all."""

    def __init__(self, window_manager):
        read_fd, write_fd = os.pipe()
        self.processes = []
        self.xvfb = self._spawn(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp"], pass_fds=(write_fd,), env=os.environ.copy())
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number, QT_QPA_PLATFORM="xcb")
        for var in ("QT_FONT_DPI", "QT_SCALE_FACTOR", "WAYLAND_DISPLAY"):
            self.env.pop(var, None)
        if window_manager:
            self._spawn(["openbox", "--sm-disable"], env=self.env)
            wait_for("openbox", lambda: "window id" in self.run(
                "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))

    def _spawn(self, args, **kwargs):
        p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True, **kwargs)
        self.processes.append(p)
        return p

    def spawn(self, args):
        return self._spawn(args, env=self.env)

    def run(self, *args, check=True, data=None, timeout=60):
        result = subprocess.run(args, env=self.env, input=data, capture_output=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError("%s failed: %s" % (args[0], result.stderr.decode()))
        return result.stdout.decode("utf-8", "surrogateescape")

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in self.processes:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    # Clipboard, through xclip.
    def set_clipboard(self, text):
        # xclip stays behind to serve the selection until someone takes it.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], env=self.env,
                       input=text.encode("utf-8"), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def clipboard(self):
        r = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"],
                           env=self.env, capture_output=True, timeout=60)
        return r.stdout.decode("utf-8") if r.returncode == 0 else None


class Lettermill:
    """The running program and its window."""

    def __init__(self, x):
        self.x = x
        self.process = x.spawn([PROGRAM])
        self.window = wait_for("the window", lambda: x.run(
            "xdotool", "search", "--onlyvisible", "--name", "^Lettermill - ",
            check=False).split()[:1])[0]

    def client_origin(self):
        info = self.x.run("xwininfo", "-id", self.window)
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines()
                      if ": " in line)
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def frame_extents(self):
        out = self.x.run("xprop", "-id", self.window, "_NET_FRAME_EXTENTS", check=False)
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in out.split("=")[1].split(","))

    def click(self, control, button=1):
        x0, y0, _, _ = self.client_origin()
        left, top, width, height = control
        x, y = x0 + left + width // 2, y0 + top + height // 2
        # mousemove --sync waits for the pointer to move, which it never does
        # when it already stands there: step off first.
        self.x.run("xdotool", "mousemove", str(x + 1), str(y + 1))
        self.x.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))

    def keys(self, *names):
        self.x.run("xdotool", "key", "--delay", "30", *names)

    def type(self, text):
        # ASCII only: xdotool's remapped keys for other characters race the
        # toolkit's keymap, so those come in by the clipboard.
        self.x.run("xdotool", "type", "--delay", "15", text)

    def paste_into(self, control, text):
        self.x.set_clipboard(text)
        self.click(control)
        self.keys("ctrl+a", "ctrl+v")

    def copy_from(self, control):
        """A field's text, read by select-all and copy."""
        self.x.set_clipboard("<not copied yet>")
        self.click(control)
        self.keys("ctrl+a", "ctrl+c")
        return wait_for("the copy", lambda: (lambda t: t if t not in (None, "<not copied yet>")
                                             else None)(self.x.clipboard()))

    def output(self):
        return self.copy_from(MEMO1)

    def input(self):
        return self.copy_from(EDIT1)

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


class WithWindowManager(unittest.TestCase):
    def setUp(self):
        self.x = XServer(window_manager=True)
        self.addCleanup(self.x.close)
        self.app = Lettermill(self.x)
        # The window manager gives the new window the focus.
        wait_for("focus", lambda: self.x.run("xdotool", "getwindowfocus") .strip()
                 == self.app.window)

    def tearDown(self):
        if self.app.process.poll() is None:
            self.assertEqual(self.app.close_with_alt_f4(), 0)

    def test_caption_is_the_windows_own(self):
        # Nothing of the toolkit's, such as the application's name, is added.
        self.assertEqual(self.x.run("xdotool", "getwindowname", self.app.window).strip(),
                         "Lettermill - https://lettermill.example.org")

    def test_place_and_outer_size(self):
        x, y, w, h = self.app.client_origin()
        left, right, top, bottom = wait_for("frame extents", self.app.frame_extents)
        wait_for("the outer size", lambda: self.app.client_origin()[2:] ==
                 (543 - left - right, 262 - top - bottom))
        x, y, w, h = self.app.client_origin()
        self.assertEqual((x - left, y - top), (192, 114))
        self.assertEqual((w + left + right, h + top + bottom), (543, 262))

    def test_encode_and_decode_cyrillic(self):
        self.app.paste_into(EDIT1, "Привет, Ёж")
        self.app.click(BUTTON2)
        encoded = hex_of("Привет, Ёж")
        self.assertEqual(self.app.output(), encoded)
        self.assertIn("041F0440", encoded)  # П р as their Unicode code points
        self.assertIn("03F8", encoded)  # Ё is the byte 0xA8 plus 848

        self.app.click(EDIT1)
        self.app.keys("ctrl+a", "BackSpace")
        self.app.type("041F04400438043204350442")
        self.app.click(BUTTON1)
        self.assertEqual(self.app.output(), encoded + "Привет\r\n")
        if SCREENSHOT:
            self.app.click(MEMO1)  # drop the copy's selection
            self.x.run("import", "-window", "root", "-crop", "543x262+192+114", SCREENSHOT)

    def test_result_lands_at_the_end_whatever_the_caret(self):
        self.app.click(MEMO1)
        self.app.type("abc")
        self.app.keys("Home")
        self.app.click(EDIT1)
        self.app.type("Hi")
        self.app.click(BUTTON2)
        self.assertEqual(self.app.output(), "abc00480069\r\n")

    def test_keyboard_and_focus(self):
        # The focus starts in the input field; Enter there presses nothing
        # and Esc does nothing.
        self.app.type("Hi")
        self.app.keys("Return", "Escape")
        # Tab goes to the output field, where Enter starts a line, and Tab
        # leaves it without typing a tab.
        self.app.keys("Tab", "Return", "Tab")
        # Now on "unicod HEX -> text": Space decodes "Hi" (nothing but the
        # line end); Tab, and Enter on "text -> HEX unicod" encodes.
        self.app.keys("space", "Tab", "Return")
        # Tab wraps round to the input field, which selects its text whole,
        # so typing replaces it.
        self.app.keys("Tab")
        self.app.type("0041")
        self.app.keys("shift+Tab", "shift+Tab", "space")
        self.assertEqual(self.app.output(), "\r\n\r\n00480069\r\nA\r\n")
        self.assertEqual(self.app.input(), "0041")

    def test_clicked_button_keeps_the_focus(self):
        self.app.type("0042")
        self.app.click(BUTTON1)
        self.app.keys("Return", "space")
        self.assertEqual(self.app.output(), "B\r\nB\r\nB\r\n")

    def test_paste_that_gets_nothing_changes_nothing(self):
        # The clipboard's owner stops answering: the paste times out, and
        # the selected text it would have replaced stays.
        for field, keys in ((EDIT1, ()), (MEMO1, ("Return",))):
            with self.subTest(field=field):
                self.app.click(field)
                self.app.type("keep")
                if keys:
                    self.app.keys(*keys)
                self.x.set_clipboard("never arrives")
                owner = self.x.run("pgrep", "-n", "-x", "xclip").strip()
                os.kill(int(owner), signal.SIGSTOP)
                try:
                    self.app.keys("ctrl+a", "ctrl+v")
                    # The toolkit waits for the owner a few seconds.
                    time.sleep(7)
                finally:
                    os.kill(int(owner), signal.SIGKILL)
                expected = "keep" if field == EDIT1 else "keep\r\n"
                self.assertEqual(self.app.copy_from(field), expected)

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


class WithoutWindowManager(unittest.TestCase):
    def test_place_and_size_then_close_under_a_late_window_manager(self):
        x = XServer(window_manager=False)
        self.addCleanup(x.close)
        app = Lettermill(x)
        self.assertEqual(app.client_origin(), (192, 114, 543, 262))
        # Without a window manager the focus is the program's to take.
        x.run("xdotool", "windowfocus", "--sync", app.window)
        app.type("Hi")
        app.click(BUTTON2)
        self.assertEqual(app.output(), "00480069\r\n")
        # Alt+F4 needs a window manager: start one under the running program.
        x.spawn(["openbox", "--sm-disable"])
        wait_for("openbox", lambda: "window id" in x.run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))
        wait_for("the frame", lambda: app.frame_extents() != (0, 0, 0, 0))
        x.run("xdotool", "windowactivate", "--sync", app.window, check=False)
        app.click(EDIT1)
        self.assertEqual(app.close_with_alt_f4(), 0)


class StartAndEnd(unittest.TestCase):
    def test_without_a_display_it_says_so_and_exits_with_1(self):
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cases = {
            "no DISPLAY": (base, []),
            "a display that is not there": (dict(base, DISPLAY=":77777"), []),
            "-display": (base, ["-display", ":77777"]),
        }
        for name, (env, args) in cases.items():
            with self.subTest(name):
                r = subprocess.run([PROGRAM] + args, env=env, capture_output=True,
                                   timeout=60, cwd="/tmp")
                self.assertEqual(r.returncode, 1, r.stderr)
                lines = r.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("cannot open a display", lines[0])
                self.assertIn("xvfb-run -a", lines[0])

    def test_window_destroyed_from_outside_ends_the_program(self):
        x = XServer(window_manager=True)
        self.addCleanup(x.close)
        app = Lettermill(x)
        # XDestroyWindow, not a polite close request.
        x.run("xdotool", "windowclose", app.window)
        self.assertEqual(app.process.wait(timeout=30), 0)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 2:
        SCREENSHOT = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
