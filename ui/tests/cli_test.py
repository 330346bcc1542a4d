#!/usr/bin/env python3
"""The program's command line, run as a user runs it: --help and --version
without a display, usage errors as one line on stderr with status 2, an
unknown platform named as such, and the toolkit's own options taken by the
toolkit on a real X server.

    cli_test.py PROGRAM VERSION
"""

import os
import re
import shutil
import subprocess
import sys
import time

PROGRAM, VERSION = sys.argv[1], sys.argv[2]

# No display of any kind and no platform chosen from outside.
BARE = {k: v for k, v in os.environ.items()
        if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}

USAGE = r"\AUsage: lettermill \[options\]\n(.|\n)*-h, --help(.|\n)*-v, --version"
ONE_LINE = r"\Alettermill: [^\n]+\n\Z"

# name, arguments, extra environment, status, stdout pattern, stderr pattern
ROWS = [
    ("--help prints the usage", ["--help"], {}, 0, USAGE, r"\A\Z"),
    ("-h prints the usage", ["-h"], {}, 0, USAGE, r"\A\Z"),
    ("--version prints the version", ["--version"], {}, 0,
     r"\Alettermill " + re.escape(VERSION) + r"\n\Z", r"\A\Z"),
    ("-v prints the version", ["-v"], {}, 0,
     r"\Alettermill " + re.escape(VERSION) + r"\n\Z", r"\A\Z"),
    ("the toolkit's options pass the reading", ["-platform", "offscreen", "-style", "Fusion",
                                                "-reverse", "--version"], {}, 0,
     r"\Alettermill " + re.escape(VERSION) + r"\n\Z", r"\A\Z"),
    ("an unknown long option", ["--frobnicate"], {}, 2, r"\A\Z",
     r"\Alettermill: Unknown option 'frobnicate'\.\n\Z"),
    ("an unknown short option", ["-Z"], {}, 2, r"\A\Z", r"\Alettermill: Unknown option 'Z'\.\n\Z"),
    ("a file name", ["notes.txt"], {}, 2, r"\A\Z",
     r"\Alettermill: unexpected argument 'notes\.txt'[^\n]*\n\Z"),
    ("an argument behind --", ["--", "-x"], {}, 2, r"\A\Z", r"\Alettermill: unexpected argument '-x'"),
    ("-platform without its value", ["-platform"], {}, 2, r"\A\Z",
     r"\Alettermill: Missing value after '-platform'\.\n\Z"),
    ("an unknown option among good ones", ["-style", "Fusion", "--frobnicate"], {}, 2, r"\A\Z",
     ONE_LINE),
    ("an unknown platform is named, with the ones there are", ["-platform", "nosuch"], {}, 1,
     r"\A\Z", r"\Alettermill: unknown platform 'nosuch'; the platforms there are: [^\n]*"
     r"\boffscreen\b[^\n]*\n\Z"),
    ("an unknown platform from the environment", [], {"QT_QPA_PLATFORM": "nosuch"}, 1, r"\A\Z",
     r"\Alettermill: unknown platform 'nosuch'; the platforms there are: [^\n]*\bxcb\b"),
    ("no display", ["-platform", "xcb"], {}, 1, r"\A\Z",
     r"\Alettermill: cannot open a display; [^\n]*xvfb-run -a lettermill\n\Z"),
]


def run_row(name, args, env, status, out, err):
    result = subprocess.run([PROGRAM] + args, env={**BARE, **env}, capture_output=True,
                            text=True, timeout=60, stdin=subprocess.DEVNULL)
    problems = []
    if result.returncode != status:
        problems.append(f"status {result.returncode}, not {status}")
    if not re.search(out, result.stdout):
        problems.append(f"stdout {result.stdout!r} does not match {out!r}")
    if not re.search(err, result.stderr):
        problems.append(f"stderr {result.stderr!r} does not match {err!r}")
    return problems


def free_display():
    """A display number with no X server behind it."""
    for n in range(5000, 6000):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free display number")


def toolkit_options_on_x():
    """-display and -qwindowtitle reach the toolkit: the window comes up on
    the display named, with the title asked for, and the program ends with
    status 0 when the window goes."""
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        return ["Xvfb and xdotool are needed (apt-get install xvfb xdotool)"]
    read_fd, write_fd = os.pipe()
    # -noreset: a server that resets as its last client leaves refuses
    # clients during the reset.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp"], pass_fds=[write_fd],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    problems = []
    app = None
    try:
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        display = f":{number}"
        x_env = {**BARE, "DISPLAY": display}
        # A -display that points nowhere beats a DISPLAY that works.
        bogus = run_row("", ["-display", f":{free_display()}"], {"DISPLAY": display}, 1, r"\A\Z",
                        r"\Alettermill: cannot open a display")
        problems += [f"-display nowhere: {p}" for p in bogus]
        app = subprocess.Popen([PROGRAM, "-platform", "xcb", "-display", display, "-style",
                                "Fusion", "-qwindowtitle", "Asked-for title"], env=BARE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               stdin=subprocess.DEVNULL)
        window = ""
        deadline = time.monotonic() + 30
        while not window and time.monotonic() < deadline and app.poll() is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "^Asked-for title$"], env=x_env, capture_output=True,
                                   text=True)
            window = found.stdout.split("\n")[0].strip()
            if not window:
                time.sleep(0.05)
        if not window:
            problems.append("no window titled 'Asked-for title' came up on " + display)
        else:
            subprocess.run(["xdotool", "windowclose", window], env=x_env, check=True)
            out, err = app.communicate(timeout=30)
            if app.returncode != 0:
                problems.append(f"ended with status {app.returncode}: {err!r}")
            if out:
                problems.append(f"printed {out!r}")
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait()
        server.terminate()
        server.wait()
    return problems


def main():
    failed = 0
    rows = [(r[0], lambda r=r: run_row(*r)) for r in ROWS]
    rows.append(("the toolkit's options reach the toolkit on X", toolkit_options_on_x))
    for name, check in rows:
        problems = check()
        print(("PASS " if not problems else "FAIL ") + name)
        for p in problems:
            print("     " + p)
        failed += bool(problems)
    print(f"{len(rows) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
