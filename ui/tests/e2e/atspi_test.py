#!/usr/bin/python3
"""Lettermill as a screen reader sees it: the built program on Xvfb with its
own session and accessibility buses, read and edited over AT-SPI while
xdotool and xclip drive it as a person would.

Needs Debian's /usr/bin/python3 with gi and the Atspi typelib
(gir1.2-atspi-2.0), dbus-daemon and at-spi2-core.

Usage: atspi_test.py PROGRAM [TEST...]
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402  (the X server, the program and the layout)
from e2e_test import BUTTON2, EDIT1, wait_for  # noqa: E402

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, Gio, GLib
except (ImportError, ValueError) as error:
    sys.exit("atspi_test: %s; install python3-gi and gir1.2-atspi-2.0 for %s"
             % (error, sys.executable))

INPUT_NAME = "Input: text, or hexadecimal codes"
OUTPUT_NAME = "Output"
# What the toolkit's bridge makes of an editable text field.
TEXT_ROLES = ("entry", "text")

X = None  # the display, the buses and every process on them


def setUpModule():
    global X
    X = e2e_test.XServer(window_manager=True)
    unittest.addModuleCleanup(X.close)
    runtime = tempfile.mkdtemp(prefix="lettermill-atspi-")
    unittest.addModuleCleanup(shutil.rmtree, runtime, ignore_errors=True)

    def end_everything(number, frame):
        # Stopped from outside (a time limit, Ctrl+C): the buses and the
        # display would outlive the test otherwise.
        X.close()
        shutil.rmtree(runtime, ignore_errors=True)
        os._exit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, end_everything)
    os.chmod(runtime, 0o700)
    # The accessibility bus launcher puts its socket under the runtime
    # directory and finds the session bus by the environment alone.
    X.env["XDG_RUNTIME_DIR"] = runtime
    for var in ("AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"):
        X.env.pop(var, None)
    read_fd, write_fd = os.pipe()
    X._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write_fd],
             pass_fds=(write_fd,), env=X.env)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        session = pipe.readline().strip()
    if not session:
        raise RuntimeError("dbus-daemon did not start")
    X.env["DBUS_SESSION_BUS_ADDRESS"] = session
    # The program takes the accessibility bus from the session bus, as it
    # would under a desktop; only the screen reader's side is told it.
    X.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = session
    os.environ["AT_SPI_BUS_ADDRESS"] = accessibility_bus(session)
    os.environ["DISPLAY"] = X.env["DISPLAY"]
    if Atspi.init() != 0:
        raise RuntimeError("Atspi.init failed")
    unittest.addModuleCleanup(Atspi.exit)
    # Every read goes to the program: nothing runs the event loop that would
    # keep a cache up to date.
    Atspi.get_desktop(0).set_cache_mask(Atspi.Cache.NONE)


def accessibility_bus(session):
    connection = Gio.DBusConnection.new_for_address_sync(
        session, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        reply = connection.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                     "GetAddress", None, GLib.VariantType("(s)"),
                                     Gio.DBusCallFlags.NONE, 20000, None)
    finally:
        connection.close_sync(None)
    return reply.unpack()[0]


class Lettermill(e2e_test.Lettermill):
    def click(self, control, button=1):
        # xdotool's mousemove --sync waits for a motion that never comes when
        # the pointer is already there; the server takes the fake motion and
        # the click in order anyway.
        x0, y0, _, _ = self.client_origin()
        left, top, width, height = control
        X.run("xdotool", "mousemove", str(x0 + left + width // 2), str(y0 + top + height // 2),
              "click", str(button))

    def close(self):
        """Alt+F4 until the program ends; its exit status."""
        for _ in range(5):
            X.run("xdotool", "windowactivate", "--sync", self.window, check=False, timeout=10)
            self.keys("alt+F4")
            try:
                return self.process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                pass  # the window manager took the press elsewhere
        return self.process.wait(timeout=3)


def descendants(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child
            yield from descendants(child)


def states(node):
    node.clear_cache()
    return node.get_state_set()


def limit_room(pid, room):
    """Lets the program's address space grow only `room` bytes more (None:
    without a limit)."""
    if room is None:
        resource.prlimit(pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)
        return
    with open("/proc/%d/status" % pid) as status:
        size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
    resource.prlimit(pid, resource.RLIMIT_AS, (size * 1024 + room, resource.RLIM_INFINITY))


class BoxCloser:
    """Closes the program's error box with Return as soon as it shows, while
    the test's own thread waits in an AT-SPI call."""

    def __init__(self, app):
        self.app, self.closed = app, False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.wait(0.2):
            out = X.run("xdotool", "search", "--all", "--onlyvisible", "--pid",
                        str(self.app.process.pid), "--name", "", check=False)
            boxes = [w for w in out.split() if w != self.app.window]
            if boxes:
                X.run("xdotool", "windowactivate", "--sync", boxes[0], check=False, timeout=10)
                X.run("xdotool", "key", "--window", boxes[0], "Return", check=False)
                self.closed = True

    def stop(self):
        self._stop.set()
        self._thread.join()


class ProgramView(unittest.TestCase):
    """One program per test, found on the desktop by its process."""

    def setUp(self):
        self.app = Lettermill(X)
        self.addCleanup(self.close_program)
        wait_for("focus", lambda: X.run("xdotool", "getwindowfocus").strip() == self.app.window)
        self.root = wait_for("the program on the accessibility bus", self.program_root)
        self.window = wait_for("its window", lambda: next(
            (c for c in (self.root.get_child_at_index(i)
                         for i in range(self.root.get_child_count()))
             if c is not None and c.get_name().startswith("Lettermill - ")), None))
        self.edit = wait_for("the input field", lambda: self.field(INPUT_NAME))
        self.memo = wait_for("the output field", lambda: self.field(OUTPUT_NAME))

    def close_program(self):
        if self.app.process.poll() is None:
            self.assertEqual(self.app.close(), 0)

    def program_root(self):
        desktop = Atspi.get_desktop(0)
        desktop.clear_cache()
        for i in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(i)
            try:
                if child is not None and child.get_process_id() == self.app.process.pid:
                    return child
            except GLib.Error:
                pass  # an application that left meanwhile
        return None

    def field(self, name):
        return next((n for n in descendants(self.window) if n.get_name() == name), None)

    def listen(self, field_name, kinds, record):
        """Calls record(event) for each event of `kinds` whose source is the
        field named field_name, until the test ends. Returns the main context
        whose iterations deliver the events."""
        def on_event(event):
            try:
                name = event.source.get_name()
            except GLib.Error:
                name = None
            if name == field_name:
                record(event)

        listener = Atspi.EventListener.new(on_event)
        for kind in kinds:
            listener.register(kind)
        # The cleanup keeps the listener alive as long as the test runs.
        self.addCleanup(lambda: [listener.deregister(kind) for kind in kinds])
        return GLib.MainContext.default()

    def eventually(self, what, read, expected, timeout=10.0):
        """Polls read() until it gives expected; fails showing the last value."""
        deadline = time.monotonic() + timeout
        while True:
            value = read()
            if value == expected or time.monotonic() > deadline:
                self.assertEqual(value, expected, what)
                return
            time.sleep(0.05)

    @staticmethod
    def text(node):
        return Atspi.Text.get_text(node, 0, -1)

    @staticmethod
    def caret_and_selections(node):
        selections = [Atspi.Text.get_selection(node, i)
                      for i in range(Atspi.Text.get_n_selections(node))]
        return (Atspi.Text.get_caret_offset(node),
                [(r.start_offset, r.end_offset) for r in selections])


class ScreenReaderView(ProgramView):
    def test_window_holds_both_fields_as_editable_text(self):
        self.assertEqual(self.root.get_role(), Atspi.Role.APPLICATION)
        self.assertEqual(self.window.get_name(), "Lettermill - https://lettermill.example.org")
        cases = [
            # name, node, multi-line
            ("input field", self.edit, False),
            ("output field", self.memo, True),
        ]
        for name, node, multi_line in cases:
            with self.subTest(name):
                self.assertIn(node.get_role_name(), TEXT_ROLES)
                interfaces = node.get_interfaces()
                self.assertIn("Text", interfaces)
                self.assertIn("EditableText", interfaces)
                s = states(node)
                for state in (Atspi.StateType.EDITABLE, Atspi.StateType.ENABLED,
                              Atspi.StateType.FOCUSABLE, Atspi.StateType.SHOWING):
                    self.assertTrue(s.contains(state), state.value_nick)
                self.assertEqual(s.contains(Atspi.StateType.MULTI_LINE), multi_line)
                # The bridge may say single-line outright; it must never say
                # it of the output field.
                if multi_line:
                    self.assertFalse(s.contains(Atspi.StateType.SINGLE_LINE))
                self.assertEqual(self.text(node), "")
                self.assertEqual(Atspi.Text.get_character_count(node), 0)
        # The focus starts in the input field.
        self.assertTrue(states(self.edit).contains(Atspi.StateType.FOCUSED))
        self.assertFalse(states(self.memo).contains(Atspi.StateType.FOCUSED))

    def test_typing_and_selecting_in_the_input_field(self):
        steps = [
            # what is done, then caret and selections as a screen reader reads them
            ("type", "Hello world", 11, []),
            ("keys", "shift+Home", 0, [(0, 11)]),
            ("keys", "End", 11, []),
            ("keys", "ctrl+shift+Left", 6, [(6, 11)]),
            ("keys", "shift+Left", 5, [(5, 11)]),
            ("keys", "Left", 5, []),
            ("keys", "Home shift+Right shift+Right", 2, [(0, 2)]),
        ]
        # Each step starts where the one before left off: the first wrong
        # one ends the test.
        for kind, what, caret, selections in steps:
            if kind == "type":
                self.app.type(what)
            else:
                self.app.keys(*what.split())
            self.eventually(what + ": text", lambda: self.text(self.edit), "Hello world")
            self.eventually(what + ": caret and selections",
                            lambda: self.caret_and_selections(self.edit), (caret, selections))
        self.assertEqual(Atspi.Text.get_character_count(self.edit), 11)
        self.assertEqual(Atspi.Text.get_text(self.edit, 6, 9), "wor")

    def test_edits_through_the_interfaces_land_in_the_field(self):
        edit = self.edit
        steps = [
            # what is done through AT-SPI, its answer, then the field's text
            # and its caret and selections
            ("set the whole text", lambda: Atspi.EditableText.set_text_contents(edit, "abc def"),
             "abc def", (7, [])),
            ("insert", lambda: Atspi.EditableText.insert_text(edit, 3, "XY", 2),
             "abcXY def", (5, [])),
            ("insert past the end", lambda: Atspi.EditableText.insert_text(edit, 99, "!", 1),
             "abcXY def!", (10, [])),
            ("delete", lambda: Atspi.EditableText.delete_text(edit, 5, 9),
             "abcXY!", (5, [])),
            ("move the caret", lambda: Atspi.Text.set_caret_offset(edit, 2),
             "abcXY!", (2, [])),
            ("select", lambda: Atspi.Text.add_selection(edit, 1, 4),
             "abcXY!", (4, [(1, 4)])),
            ("move the selection", lambda: Atspi.Text.set_selection(edit, 0, 2, 5),
             "abcXY!", (5, [(2, 5)])),
            ("drop the selection", lambda: Atspi.Text.remove_selection(edit, 0),
             "abcXY!", (5, [])),
            # The code page holds Cyrillic; what it cannot hold becomes '?'.
            ("Cyrillic and a character the code page lacks",
             lambda: Atspi.EditableText.set_text_contents(edit, "Жёлтый \u263a"),
             "Жёлтый ?", (8, [])),
        ]
        for name, act, text, caret in steps:
            self.assertTrue(act(), name)
            self.eventually(name + ": text", lambda: self.text(edit), text)
            self.eventually(name + ": caret and selections",
                            lambda: self.caret_and_selections(edit), caret)
        # The field itself holds it: a copy gets it, and typed keys go to
        # the caret and selection set from outside.
        self.assertEqual(self.app.input(), "Жёлтый ?")
        self.assertTrue(Atspi.EditableText.set_text_contents(edit, "abc def"))
        self.assertTrue(Atspi.Text.add_selection(edit, 1, 3))
        self.app.type("Z")
        self.eventually("text after typing", lambda: self.text(edit), "aZ def")
        self.assertEqual(self.app.input(), "aZ def")

    def test_an_edit_memory_cannot_take_is_answered_false(self):
        """Whole or refused, both sides told: under a memory limit a large
        edit shows the box, changes nothing and is answered false; once the
        limit is lifted the same call is answered true and lands."""
        # The box holds the reply until it is closed.
        Atspi.set_timeout(60000, 60000)
        self.addCleanup(Atspi.set_timeout, 800, 15000)
        big = "0041" * (4 << 20)  # 16 MiB
        rows = [
            # the edit, and the room above what the program holds at idle in
            # which the bridge's own copies of the 16 MiB fit and the
            # field's, with the room it keeps, do not (found 115-180 MiB
            # for the insert, up to 115 for setting the text)
            ("insert into the input field", self.edit, 150 << 20,
             lambda node, text: Atspi.EditableText.insert_text(node, 0, text, len(text))),
            ("set the output field's text", self.memo, 90 << 20,
             lambda node, text: Atspi.EditableText.set_text_contents(node, text)),
        ]
        pid = self.app.process.pid
        for name, node, room, edit in rows:
            with self.subTest(name):
                self.assertTrue(Atspi.EditableText.set_text_contents(node, "kept"), name)
                limit_room(pid, room)
                closer = BoxCloser(self.app)
                try:
                    answer = edit(node, big)
                finally:
                    closer.stop()
                    limit_room(pid, None)
                self.assertTrue(closer.closed, name + ": the box")
                self.assertFalse(answer, name + ": the answer")
                self.assertEqual(self.text(node), "kept", name)
                self.assertTrue(edit(node, "0042"), name + ": a small edit afterwards")
                self.assertIn("0042", self.text(node), name)

    def test_output_field_after_runs(self):
        self.app.click(EDIT1)
        self.app.type("Hi")
        self.eventually("input", lambda: self.text(self.edit), "Hi")
        line = re.compile(r"00480069(\r\n|\n)")
        for runs in (1, 2):
            with self.subTest(runs=runs):
                self.app.click(BUTTON2)
                text = wait_for("the result", lambda: (lambda t: t if t.count("0048") == runs
                                                       else None)(self.text(self.memo)))
                lines = line.findall(text)
                self.assertEqual(len(lines), runs, repr(text))
                self.assertEqual(text, "".join("00480069" + end for end in lines))
                self.assertEqual(len(set(lines)), 1, "one line break throughout")
                self.assertEqual(Atspi.Text.get_character_count(self.memo), len(text))
                # The caret ends behind the result, with nothing selected.
                self.assertEqual(self.caret_and_selections(self.memo), (len(text), []))

    def test_output_field_answers_text_queries_everywhere(self):
        # After a run the caret is at the end, where a screen reader asks
        # for the sentence; it must answer, as for every other boundary.
        self.app.click(EDIT1)
        self.app.type("Hi")
        self.app.click(BUTTON2)
        text = wait_for("the result", lambda: (lambda t: t if "0069" in t else None)(
            self.text(self.memo)))
        end = len(text)
        B = Atspi.TextBoundaryType
        granularities = [B.CHAR, B.WORD_START, B.WORD_END, B.SENTENCE_START, B.SENTENCE_END,
                         B.LINE_START, B.LINE_END]
        for node, size in ((self.memo, end), (self.edit, 2)):
            for granularity in granularities:
                for offset in (0, size // 2, size):
                    with self.subTest(node=node.get_name(), granularity=granularity.value_nick,
                                      offset=offset):
                        started = time.monotonic()
                        answer = Atspi.Text.get_text_at_offset(node, offset, granularity)
                        self.assertLess(time.monotonic() - started, 5.0)
                        self.assertLessEqual(0, answer.start_offset)
                        self.assertLessEqual(answer.end_offset, size)

    def test_a_long_wrapped_line_reads_as_its_visual_lines(self):
        long_line = "7" * 262144
        self.assertTrue(Atspi.EditableText.set_text_contents(self.memo, long_line))
        wait_for("the text", lambda: Atspi.Text.get_character_count(self.memo) == len(long_line))
        answer = Atspi.Text.get_text_at_offset(self.memo, 100000,
                                               Atspi.TextBoundaryType.LINE_START)
        self.assertLessEqual(answer.start_offset, 100000)
        self.assertLess(100000, answer.end_offset)
        # One visual line of a field 521 pixels wide, never the paragraph.
        self.assertLess(answer.end_offset - answer.start_offset, 200)
        self.assertEqual(answer.content, "7" * (answer.end_offset - answer.start_offset))

    def test_output_field_tells_every_change(self):
        heard = []

        def record(event):
            data = event.any_data if isinstance(event.any_data, str) else None
            heard.append((event.type, data))

        context = self.listen(OUTPUT_NAME, ("object:text-changed:insert",
                                            "object:text-changed:delete",
                                            "object:text-caret-moved"), record)

        def hears(what, *expected):
            def heard_all():
                while context.iteration(False):
                    pass
                types = [t for t, _ in heard]
                return all(any(t == e[0] and (e[1] is None or d == e[1]) for t, d in heard)
                           for e in expected) and types
            wait_for(what, heard_all, timeout=15)
            heard.clear()

        # A run's result is announced, then the caret behind it.
        self.app.click(EDIT1)
        self.app.type("Hi")
        self.app.click(BUTTON2)
        hears("the run", ("object:text-changed:insert", None), ("object:text-caret-moved", None))
        # Typing, then undo and redo, each with the text and the caret.
        self.app.click(e2e_test.MEMO1)
        self.app.keys("ctrl+End")
        heard.clear()
        self.app.type("x")
        hears("typing", ("object:text-changed:insert", "x"), ("object:text-caret-moved", None))
        self.app.keys("ctrl+z")
        hears("undo", ("object:text-changed:delete", "x"), ("object:text-caret-moved", None))
        self.app.keys("ctrl+shift+z")
        hears("redo", ("object:text-changed:insert", "x"), ("object:text-caret-moved", None))

    def test_undo_and_redo_are_told_once(self):
        # Each change of an undo or a redo is told once, with its text: a
        # screen reader says "undo" for the first, and a second notice of
        # the same change would be said again.
        heard = []
        context = self.listen(
            INPUT_NAME, ("object:text-changed:insert", "object:text-changed:delete"),
            lambda event: heard.append((event.type, event.detail1, event.any_data)))

        def changes_after(keys, count):
            heard.clear()
            self.app.keys(keys)
            wait_for(keys, lambda: [context.iteration(False) for _ in range(100)]
                     and len(heard) >= count, timeout=15)
            # Anything told twice would arrive meanwhile.
            deadline = time.monotonic() + 0.5
            while time.monotonic() < deadline:
                context.iteration(False)
                time.sleep(0.01)
            return list(heard)

        self.app.click(EDIT1)
        self.app.type("one two")
        self.app.keys("ctrl+a")
        self.app.type("Z")
        self.eventually("typed", lambda: self.text(self.edit), "Z")
        self.assertEqual(changes_after("ctrl+z", 2),
                         [("object:text-changed:delete", 0, "Z"),
                          ("object:text-changed:insert", 0, "one two")])
        self.assertEqual(changes_after("ctrl+shift+z", 2),
                         [("object:text-changed:delete", 0, "one two"),
                          ("object:text-changed:insert", 0, "Z")])

    def test_a_selection_dragged_into_another_process_arrives(self):
        # A second program below the first, the drop target in another
        # process: it asks for the dragged data once the drop is made.
        other = X.spawn([e2e_test.PROGRAM])
        self.addCleanup(lambda: other.poll() is None and (other.terminate(), other.wait(5)))
        window = wait_for("the second window", lambda: X.run(
            "xdotool", "search", "--all", "--onlyvisible", "--pid", str(other.pid), "--name",
            "^Lettermill - ", check=False).split()[:1])[0]
        # (Without --all, xdotool takes a window that meets any one of the
        # conditions: the first program's, by its name.)
        self.assertNotEqual(window, self.app.window)
        X.run("xdotool", "windowmove", "--sync", window, "192", "480", check=False)
        target = Lettermill.__new__(Lettermill)
        target.x = target.desktop = X
        target.process, target.window = other, window
        wait_for("the second window placed",
                 lambda: target.client_origin()[1] >= 450 or None)

        X.run("xdotool", "windowactivate", "--sync", self.app.window, check=False)
        self.app.click(EDIT1)
        self.app.type("Hello")
        self.app.keys("ctrl+a")
        self.eventually("selected", lambda: self.caret_and_selections(self.edit), (5, [(0, 5)]))
        x0, y0, _, _ = self.app.client_origin()
        start = (x0 + EDIT1[0] + 8, y0 + EDIT1[1] + EDIT1[3] // 2)
        tx, ty, _, _ = target.client_origin()
        end = (tx + EDIT1[0] + EDIT1[2] // 2, ty + EDIT1[1] + EDIT1[3] // 2)
        X.run("xdotool", "mousemove", str(start[0]), str(start[1]))
        X.run("xdotool", "mousedown", "1")
        steps = 20
        for i in range(1, steps + 1):
            X.run("xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * i // steps),
                  str(start[1] + (end[1] - start[1]) * i // steps))
            time.sleep(0.03)
        time.sleep(0.2)
        X.run("xdotool", "mouseup", "1")
        self.assertEqual(target.input(), "Hello")
        # Whether the target took it as a move or a copy, nothing is lost.
        self.assertIn(self.text(self.edit), ("", "Hello"))


STOCK = None  # the toolkit's own fields, a program built beside the tests


class AgainstStockFields(ProgramView):
    """The same questions to the program's fields and to the toolkit's own
    QLineEdit and QPlainTextEdit, holding the same text: the answers agree."""

    stock = None

    @classmethod
    def setUpClass(cls):
        if STOCK is None:
            raise unittest.SkipTest("no stock field program given (--stock)")
        process = X._spawn([STOCK], env=X.env)
        cls.addClassCleanup(process.kill)

        def stock_root():
            desktop = Atspi.get_desktop(0)
            desktop.clear_cache()
            for i in range(desktop.get_child_count()):
                child = desktop.get_child_at_index(i)
                try:
                    if child is not None and child.get_process_id() == process.pid:
                        return child
                except GLib.Error:
                    pass
            return None

        root = wait_for("the stock fields on the accessibility bus", stock_root)
        named = lambda name: next((n for n in descendants(root) if n.get_name() == name), None)
        cls.stock = (wait_for("the stock input", lambda: named("Stock input")),
                     wait_for("the stock output", lambda: named("Stock output")))

    def hold(self, text, multi_line):
        """Both fields of a kind hold `text` ("\n" as the line break)."""
        ours = self.memo if multi_line else self.edit
        stock = self.stock[1 if multi_line else 0]
        for node in (ours, stock):
            self.assertTrue(Atspi.EditableText.set_text_contents(node, text))
        wait_for("the text", lambda: self.text(ours) == text and self.text(stock) == text)
        return ours, stock

    def same(self, ask, ours, stock, what):
        self.assertEqual(ask(ours), ask(stock), what)

    @staticmethod
    def run_at(how, node, offset, kind):
        answer = how(node, offset, kind)
        return answer.start_offset, answer.end_offset, answer.content

    def test_a_line_break_is_one_character(self):
        ours, stock = self.hold("X\nY", True)
        self.same(Atspi.Text.get_character_count, ours, stock, "characters")
        for node in (ours, stock):
            self.assertTrue(Atspi.EditableText.delete_text(node, 0, 2))
        wait_for("the deletion", lambda: self.text(ours) == self.text(stock) == "Y")
        text = "alpha beta gamma\nsecond line here\nthird"
        ours, stock = self.hold(text, True)
        self.same(Atspi.Text.get_character_count, ours, stock, "characters")
        for start, end in ((0, 5), (15, 18), (16, 17), (30, len(text))):
            self.same(lambda n: Atspi.Text.get_text(n, start, end), ours, stock, (start, end))

    def test_attributes_run_by_paragraph(self):
        text = "alpha beta gamma\nsecond line here\nthird"
        ours, stock = self.hold(text, True)
        for offset in (0, 5, 15, 16, 17, 20, 33, 34, len(text) - 1, len(text)):
            with self.subTest(offset=offset):
                self.same(lambda n: tuple(Atspi.Text.get_text_attributes(n, offset)[1:]),
                          ours, stock, offset)

    def test_every_line_reads_whole(self):
        # The stock field hands out a line without its line break; a
        # screen reader reads the same words from both.
        text = "alpha beta gamma\nsecond line here\nthird"
        ours, stock = self.hold(text, True)
        at = Atspi.Text.get_text_at_offset
        for offset in (0, 5, 16, 17, 33, 34, 38, len(text)):
            with self.subTest(offset=offset):
                start, end, content = self.run_at(at, ours, offset, Atspi.TextBoundaryType.LINE_START)
                line = content.rstrip("\n")
                self.assertEqual((start, start + len(line), line),
                                 self.run_at(at, stock, offset, Atspi.TextBoundaryType.LINE_START))

    def test_words_and_sentences_as_the_stock_fields(self):
        B = Atspi.TextBoundaryType
        # The stock multi-line field finds words by its caret's moves, not
        # as the one-line field does; its sentences are alike.
        cases = [
            # text, multi-line, kinds
            ("Hello, \u043c\u0438\u0440! 3.14 end", False, (B.WORD_START, B.SENTENCE_START)),
            ("one two. Three? x", False, (B.WORD_START, B.SENTENCE_START)),
            ("Hello, \u043c\u0438\u0440! 3.14 end", True, (B.SENTENCE_START,)),
            ("one two. Three? x\nNext one. Two", True, (B.SENTENCE_START,)),
        ]
        for text, multi_line, kinds in cases:
            ours, stock = self.hold(text, multi_line)
            hows = (Atspi.Text.get_text_at_offset, Atspi.Text.get_text_before_offset,
                    Atspi.Text.get_text_after_offset)
            for how in hows if not multi_line else hows[:1]:
                for kind in kinds:
                    for offset in sorted({0, 1, 5, 6, 7, 11, 12, 14, 18, len(text) - 1, len(text)}):
                        # The stock one-line field never answers at the end
                        # of its text: its word and sentence search loops.
                        if offset > len(text) or (offset == len(text) and not multi_line):
                            continue
                        with self.subTest(text=text, multi_line=multi_line, how=how.__name__,
                                          kind=kind.value_nick, offset=offset):
                            answer = self.run_at(how, stock, offset, kind)
                            # Nothing before the first item: its start is
                            # -1 there, whatever its end says.
                            if answer[0] == -1:
                                answer = (-1, -1, "")
                            self.assertEqual(self.run_at(how, ours, offset, kind), answer)
    def test_nothing_is_the_word_at_the_end(self):
        # A screen reader asks for the word at the caret; behind a run's
        # line break there is none.
        at, word = Atspi.Text.get_text_at_offset, Atspi.TextBoundaryType.WORD_START
        text = "0048 0069\n"
        ours, stock = self.hold(text, True)
        self.assertEqual(self.run_at(at, ours, len(text), word), (len(text), len(text), ""))
        self.assertEqual(self.run_at(at, ours, len(text), word),
                         self.run_at(at, stock, len(text), word))
        # The stock one-line field never answers there (see above); it says
        # nothing, and so must the program's.
        ours, _ = self.hold("abc xyz", False)
        self.assertEqual(self.run_at(at, ours, 7, word), (7, 7, ""))


if __name__ == "__main__":
    e2e_test.PROGRAM = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest[:1] == ["--stock"]:
        STOCK = os.path.abspath(rest[1])
        rest = rest[2:]
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
