#!/usr/bin/env python3
"""The window's actions timed on a real X server: the built program on Xvfb
under openbox, driven by window_latency (synthetic keys and clicks through
XTEST, each timed to the window's last repaint through DAMAGE). Prints one
table, a column for each size; figures only, nothing passes or fails on a
clock.

The group `wayland` (not run unless asked for) times the paste natively under
a headless sway instead, beside `wl-paste`.

Usage: real_window_bench.py PROGRAM WINDOW_LATENCY [--sizes 1M,64M] [--rounds 3]
                            [--check] [--groups output,input,encoding,wayland]
  --sizes  how many digits (characters, for the input field) each column
           holds; K and M are 1024 and 1024 * 1024
  --check  also checks that each field holds what it was filled with (for
           a smoke run at a small size: it reads the fields back whole)
"""

import argparse
import os
import queue
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import e2e_test  # noqa: E402
from e2e_test import BUTTON2, EDIT1, MEMO1, Lettermill, XServer, hex_of, wait_for  # noqa: E402

# Long enough for a repaint that comes in steps; shorter than the caret's
# blink, which the timer ignores anyway.
QUIET_MS = 100
# A paste or an encoding run repaints only when its transfer or its run is
# over: a longer quiet interval does not end it at an early repaint (the
# button's own, at the click). It must outlast the longest run measured:
# the 64 MiB encoding run takes about 400 ms, which used to end the wait
# at the button's repaint now and then and gave a figure of a few ms.
LONG_QUIET_MS = 1500
# Apart from double and triple clicks: longer than the double-click interval.
CLICK_APART_S = 0.6


class Probe:
    """window_latency watching one window."""

    def __init__(self, path, x, window):
        self.process = x.spawn([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
        self.ask("window " + window)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().split()
        if not answer or answer[0] == "error":
            raise RuntimeError("window_latency: %r for %r" % (answer, line))
        return answer

    def act(self, line, quiet_ms=QUIET_MS, repaints=True):
        """The time in ms from the input to the last repaint. An action that
        repaints nothing (a copy) is given half a second, and gives None."""
        self.ask("quiet %d" % quiet_ms)
        self.ask("timeout %d" % (120000 if repaints else 500))
        answer = self.ask(line)
        if answer[0] != "ms":
            if repaints:
                raise RuntimeError("no repaint after %r" % line)
            return None
        return float(answer[1])

    def key(self, *combos, **kwargs):
        return self.act("key " + " ".join(combos), **kwargs)

    def click(self, point, count=1, **kwargs):
        return self.act("click %d %d %d" % (point[0], point[1], count), **kwargs)

    def settle(self):
        self.ask("quiet %d" % QUIET_MS)
        self.ask("settle")

    def close(self):
        """Ends window_latency: it stops at the end of its input."""
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.process.stdout.close()


def size_name(n):
    for unit, name in ((1 << 20, "M"), (1 << 10, "K")):
        if n % unit == 0:
            return "%d %s" % (n // unit, name)
    return str(n)


def parse_size(text):
    text = text.strip().upper()
    scale = {"K": 1 << 10, "M": 1 << 20}.get(text[-1:], 1)
    return int(text.rstrip("KM")) * scale


def words_text(n, seed):
    """n characters of lower-case words and single spaces, one line."""
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    word = "".join(rng.choice(letters) for _ in range(4096))
    pieces, length = [], 0
    while length < n:
        # Words of 3 to 9 letters out of one random stretch, quick at 64 M.
        start = rng.randrange(0, 4000)
        piece = word[start:start + rng.randrange(3, 10)] + " "
        pieces.append(piece)
        length += len(piece)
    return "".join(pieces)[:n]


def digits_text(n):
    return ("0123456789ABCDEF" * (n // 16 + 1))[:n]


class Bench:
    def __init__(self, args):
        self.args = args
        self.x = XServer(window_manager=True)
        self.results = {}  # row -> size -> [measurements per round, each a tuple]
        self.rows = []
        self.scratch = tempfile.mkdtemp(prefix="lettermill-rwbench-")

    def record(self, row, size, values):
        if row not in self.results:
            self.results[row] = {}
            self.rows.append(row)
        self.results[row].setdefault(size, []).append(tuple(values))

    def start(self):
        app = Lettermill(self.x)
        self.x.wait_for_focus(app)
        probe = Probe(self.args.window_latency, self.x, app.window)
        probe.settle()
        return app, probe

    def stop(self, app, probe):
        app.process.terminate()
        app.process.wait(timeout=30)
        probe.close()

    def set_clipboard(self, text, probe):
        """Hands `text` to a new xclip, and returns once that owns the
        clipboard: xclip takes it only after it has gone to the background."""
        before = probe.ask("owner CLIPBOARD")[1]
        self.x.set_clipboard(text)
        wait_for("xclip to own the clipboard",
                 lambda: probe.ask("owner CLIPBOARD")[1] not in (before, "0"))

    def read_back(self, app, probe, control):
        """The field's text, through select-all, copy and xclip."""
        marker = "<not copied>"
        self.set_clipboard(marker, probe)
        probe.click(app.at(control))
        probe.key("ctrl+a")
        probe.key("ctrl+c", repaints=False)
        return wait_for("the copy", lambda: (lambda t: t if t not in (None, marker) else None)(
            self.x.clipboard()))

    def check(self, what, got, want):
        if self.args.check and got != want:
            raise AssertionError("%s: %d characters, not the %d expected (%r...)"
                                 % (what, len(got), len(want), got[:40]))

    def paste_into_input(self, app, probe, text):
        self.set_clipboard(text, probe)
        probe.click(app.at(EDIT1))
        probe.key("ctrl+a")
        return probe.key("ctrl+v", quiet_ms=LONG_QUIET_MS)

    def output_rows(self, size):
        """The output field holding `size` digits, filled as a user would: the
        text of a quarter as many characters pasted and encoded."""
        app, probe = self.start()
        text = words_text(size // 4, 1)
        self.paste_into_input(app, probe, text)
        probe.click(app.at(BUTTON2), quiet_ms=LONG_QUIET_MS)
        self.check("the output field", self.read_back(app, probe, MEMO1), hex_of(text))
        probe.click(app.at(MEMO1))
        time.sleep(CLICK_APART_S)
        for _ in range(self.args.rounds):
            for name, remove in (("Delete", "Delete"), ("Backspace", "BackSpace"),
                                 ("Ctrl+X", "ctrl+x")):
                probe.key("ctrl+a")
                self.record("Memo1: Ctrl+A, %s / then Ctrl+Z" % name, size,
                            (probe.key(remove), probe.key("ctrl+z")))
            probe.key("ctrl+a")
            self.record("Memo1: Ctrl+A, type a key / Ctrl+Z / redo (Ctrl+Shift+Z)", size,
                        (probe.key("k"), probe.key("ctrl+z"), probe.key("ctrl+shift+z")))
            probe.key("ctrl+z")
            probe.key("ctrl+Home")
            probe.key(*["k"] * 100)
            self.record("Memo1: Ctrl+Z after 100 keys typed at the start", size,
                        (probe.key("ctrl+z"),))
            probe.click(app.at(MEMO1, 20, 20))
            time.sleep(CLICK_APART_S)
            self.record("Memo1: a triple click (from its first press)", size,
                        (probe.click(app.at(MEMO1), 3),))
            time.sleep(CLICK_APART_S)
            probe.key("ctrl+Home")
            self.record("Memo1, already fast: Page Down / Ctrl+End / Ctrl+A", size,
                        (probe.key("Next"), probe.key("ctrl+End"), probe.key("ctrl+a")))
            probe.key("ctrl+Home")
        self.check("the output field after the rounds", self.read_back(app, probe, MEMO1),
                   hex_of(text))
        self.stop(app, probe)

    def input_rows(self, size):
        """The paste into the input field beside xclip, then edits of the
        input field holding `size` characters, and of one word of `size` * 4
        digits."""
        app, probe = self.start()
        text = words_text(size, 2)
        for _ in range(self.args.rounds):
            self.set_clipboard(text, probe)
            start = time.monotonic()
            subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"],
                           env=self.x.env, stdout=subprocess.DEVNULL, check=True)
            xclip = (time.monotonic() - start) * 1000
            probe.click(app.at(EDIT1))
            probe.key("ctrl+a")
            paste = probe.key("ctrl+v", quiet_ms=LONG_QUIET_MS)
            self.record("Edit1: a paste of as many characters of text, until repainted", size, (paste,))
            self.record("the same clipboard read whole by `xclip -o`", size, (xclip,))
            self.record("the paste's time over `xclip -o`'s, each round (times)", size,
                        (paste / xclip,))
        self.check("the input field", self.read_back(app, probe, EDIT1), text)
        probe.click(app.at(EDIT1))
        for _ in range(self.args.rounds):
            probe.key("ctrl+a")
            self.record("Edit1 holding as many characters: Ctrl+A, Delete / Ctrl+Z", size, (probe.key("Delete"), probe.key("ctrl+z")))
        digits = digits_text(size * 4)
        self.paste_into_input(app, probe, digits)
        for _ in range(self.args.rounds):
            probe.key("ctrl+a")
            self.record("Edit1 with one word of 4 times as many digits: type over all / Ctrl+Z",
                        size, (probe.key("k"), probe.key("ctrl+z")))
        self.check("the input field's word", self.read_back(app, probe, EDIT1), digits)
        self.stop(app, probe)

    def encoding_rows(self, size):
        """The encoding run of `size` characters of text, on a fresh window
        each round, beside `xxd -p` of the same bytes."""
        text = words_text(size, 3)
        path = os.path.join(self.scratch, "text")
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
        for _ in range(self.args.rounds):
            app, probe = self.start()
            self.paste_into_input(app, probe, text)
            run = probe.click(app.at(BUTTON2), quiet_ms=LONG_QUIET_MS)
            start = time.monotonic()
            subprocess.run(["xxd", "-p", path], stdout=subprocess.DEVNULL, check=True)
            xxd = (time.monotonic() - start) * 1000
            self.record("the encoding run of as many characters (click to repaint)", size, (run,))
            self.record("`xxd -p` of the same bytes", size, (xxd,))
            self.record("how many times as fast as `xxd -p`, each round", size, (xxd / run,))
            if self.args.check:
                self.check("the output field", self.read_back(app, probe, MEMO1), hex_of(text))
            self.stop(app, probe)
        os.remove(path)

    def wayland_rows(self, size):
        """A paste into the input field, holding one character, under a
        headless sway, beside `wl-paste` of the same clipboard in the same
        round. Wayland has no DAMAGE to time a repaint by: the paste is timed
        from the keys to the window's answer to the keys behind it
        (Shift+Left and Ctrl+C, which hand one character to the clipboard),
        and the same keys with one character pasted say what that way of
        timing costs by itself."""
        sway = e2e_test.Sway()
        try:
            app = Lettermill(sway)
            sway.wait_for_focus(app)
            app.click(EDIT1)
            # wl-paste --watch runs its command for every new clipboard.
            changes = queue.Queue()
            watch = sway.spawn(["wl-paste", "-n", "--watch", "echo", "changed"],
                               stdout=subprocess.PIPE, text=True)

            def read_changes():
                for _ in watch.stdout:
                    changes.put(time.monotonic())
            threading.Thread(target=read_changes, daemon=True).start()

            def drained():
                time.sleep(0.3)
                while not changes.empty():
                    changes.get_nowait()

            def paste_until_answer(text):
                sway.set_clipboard(text)
                app.keys("ctrl+a")
                drained()
                start = time.monotonic()
                app.keys("ctrl+v", "shift+Left", "ctrl+c")
                return (changes.get(timeout=120) - start) * 1000

            text = words_text(size, 2)
            for _ in range(self.args.rounds):
                sway.set_clipboard(text)
                start = time.monotonic()
                subprocess.run(sway._prefix() + ["wl-paste", "-n", "-t", "text/plain;charset=utf-8"],
                               env=sway.env, stdout=subprocess.DEVNULL, check=True, timeout=120)
                wl_paste = (time.monotonic() - start) * 1000
                # Each paste over one character: the text that the last
                # round left goes first, untimed.
                app.keys("ctrl+a", "Delete")
                alone = paste_until_answer("x")
                paste = paste_until_answer(text)
                self.record("Wayland, `Edit1` holding one character: a paste of as many "
                            "characters, until it answers the next keys", size, (paste,))
                self.record("Wayland: the same keys with one character pasted", size, (alone,))
                self.record("Wayland: the same clipboard read whole by `wl-paste`", size,
                            (wl_paste,))
                self.record("Wayland: the paste, less the keys alone, over `wl-paste`, each "
                            "round (times)", size, ((paste - alone) / wl_paste,))
            if self.args.check:
                app.keys("ctrl+a", "ctrl+c")
                self.check("the input field on Wayland",
                           wait_for("the copy", lambda: (lambda t: t if t != text[-1] else None)(
                               sway.clipboard())), text)
        finally:
            sway.close()

    def close(self):
        self.x.close()
        os.rmdir(self.scratch)


def figure(values):
    """min–max (or the one value) of a list of ms or ratios."""
    def ms(v):
        return "%.0f" % v if v >= 100 else "%.1f" % v if v >= 10 else "%.2f" % v
    low, high = min(values), max(values)
    return ms(low) if len(values) == 1 or ms(low) == ms(high) else "%s–%s" % (ms(low), ms(high))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("window_latency")
    parser.add_argument("--sizes", default="1M,64M")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--groups", default="output,input,encoding",
                        help="which rows: output (Memo1's edits), input (Edit1's paste "
                             "and edits), encoding (the run beside xxd -p), wayland "
                             "(the paste under a headless sway beside wl-paste)")
    args = parser.parse_args()
    args.window_latency = os.path.abspath(args.window_latency)
    e2e_test.PROGRAM = os.path.abspath(args.program)
    sizes = [parse_size(s) for s in args.sizes.split(",")]

    print("load average before: %s (%d cores)" % (load(), os.cpu_count()), flush=True)
    bench = Bench(args)
    try:
        for size in sizes:
            groups = {"output": bench.output_rows, "input": bench.input_rows,
                      "encoding": bench.encoding_rows, "wayland": bench.wayland_rows}
            for name in args.groups.split(","):
                rows = groups[name]
                print("... %s, %s" % (rows.__name__, size_name(size)), file=sys.stderr, flush=True)
                rows(size)
    finally:
        bench.close()
    print("load average after: %s" % load())
    print("From the synthetic input to the last repaint, in ms; %d rounds, min–max; "
          "a / b: the steps of one round." % args.rounds)
    print("| action; `Memo1` holding the column's digits, `Edit1` as many characters | %s |"
          % " | ".join(size_name(s) for s in sizes))
    print("|---|%s" % ("---|" * len(sizes)))
    for row in bench.rows:
        cells = []
        for size in sizes:
            rounds = bench.results[row].get(size)
            cells.append(" / ".join(figure(step) for step in zip(*rounds)) if rounds else "—")
        print("| %s | %s |" % (row, " | ".join(cells)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
