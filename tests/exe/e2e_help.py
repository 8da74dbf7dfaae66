#!/usr/bin/env python3
"""End-to-end: help asked for from a modal dialog, used with the mouse.

Starts tarnwick under Xvfb, opens the analysis wizard (modal), and clicks,
through the X server as a user's mouse does, the wizard's Help button and then
a link of the help page. While the wizard runs, the help window must come up
over it as the wizard's own window and follow the link; Back returns to the
page it came from.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import Program, TIMEOUT, fail, private_program, program_env, quit_program, start_xvfb, wait_for_channel, wizard  # noqa: E402


class Pointer:
    """Clicks made with the XTEST extension: the server delivers them to the
    window it shows at that point, as it does a real mouse's."""

    def __init__(self, display):
        try:
            self.x11 = ctypes.CDLL("libX11.so.6")
            self.xtst = ctypes.CDLL("libXtst.so.6")
        except OSError as e:
            fail("libX11 or libXtst is missing (tools/install-deps): %s" % e)
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            fail("cannot open the X display " + display)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def section(state, name):
    return dict(line.split("=", 1) for line in state.get(name, []) if "=" in line)


def point(text):
    x, y = text.split(",")[:2]
    return int(x), int(y)


def links(state):
    """(x, y, href) of every link in sight on the help page."""
    found = []
    for line in state.get("help", []):
        if line.startswith("link="):
            x, y, href = line[len("link="):].split(",", 2)
            found.append((int(x), int(y), href))
    return found


def main():
    binary = sys.argv[1]
    binary = private_program(binary)
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    work = tempfile.mkdtemp(prefix="tarnwick-help-")
    os.chmod(work, 0o700)
    xvfb, display = start_xvfb()
    env = program_env(work, display)
    first = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    pointer = None
    try:
        wait_for_channel(first, work)
        program = Program(binary, env, work, first)
        program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
        # The wizard opens at start-up unless a stored setting says otherwise.
        program.send("test_wizard open")
        state = program.wait_for("the analysis wizard running modally",
                                 lambda s: section(s, "windows").get("modal") == "fAnalyseMaster" and
                                 "fAnalyseMaster.help" in section(s, "windows") and wizard(s).get("page"))
        pointer = Pointer(display)

        pointer.click(*point(section(state, "windows")["fAnalyseMaster.help"]))
        state = program.wait_for("the help window over the wizard", lambda s: section(s, "help").get("page") and links(s))
        opened = section(state, "help")["page"]
        if section(state, "help").get("parent") != "fAnalyseMaster":
            fail("the help window is not the wizard's own: parent %r" % section(state, "help").get("parent"))
        if section(state, "windows").get("modal") != "fAnalyseMaster":
            fail("the wizard no longer runs modally: %r" % section(state, "windows").get("modal"))

        # A link to another page of the help, clicked with the mouse.
        target = next(((x, y, href) for x, y, href in links(state)
                       if "://" not in href and not href.startswith("#") and
                       os.path.basename(href.split("#")[0]) not in ("", opened)), None)
        if not target:
            fail("the page %s shows no link to another page: %r" % (opened, links(state)))
        x, y, href = target
        wanted = os.path.basename(href.split("#")[0])
        pointer.click(x, y)
        program.wait_for("the linked page " + wanted, lambda s: section(s, "help").get("page") == wanted)

        # Back, a button of the help window, takes clicks too.
        state = program.wait_for("Back enabled", lambda s: section(s, "help").get("back"))
        pointer.click(*point(section(state, "help")["back"]))
        program.wait_for("the page before the link", lambda s: section(s, "help").get("page") == opened)
        if wizard(program.dump()).get("page") is None:
            fail("the wizard closed while its help was used")
        print("ok: from the modal wizard, Help opened %s over it and its link %s was followed" % (opened, href))

        program.send("test_help close")
        program.wait_for("the help window closed", lambda s: not section(s, "help").get("page"))
        program.send("test_wizard close")
        program.wait_for("the wizard closed", lambda s: not wizard(s))
        quit_program(program, first)
    finally:
        if pointer:
            pointer.close()
        if first.poll() is None:
            first.kill()
            first.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
