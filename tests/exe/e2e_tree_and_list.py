#!/usr/bin/env python3
"""End-to-end: the folder tree, the file list, the address bar and the right
panels, used with a user's mouse and keyboard through the X server (xdotool).

The preview and the recovery list hidden and shown again from the View menu:
the right panel comes back at its width. A path typed in the address bar and
Enter goes there; Esc closes the box and goes nowhere. The expander of a
"Deep analysis" folder never read asks for the deep analysis and leaves no
blank row. As root, loop devices attached and detached while a folder is
shown: the list keeps that folder's files, and its selection. Last, the close
box during a recovery asks to stop, and the program then ends by itself.

Arguments: tarnwick, ntfs-basic.img.zst and its manifest, drives-mbr.img.zst,
carver.img.zst.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import (TIMEOUT, Program, fail, layout, list_rows, load_manifest,  # noqa: E402
                             private_program, program_env, recovery, start_xvfb, wait_for_channel, wizard)


class Xdo:
    """The mouse and the keyboard of a user, through the X server."""

    def __init__(self, display):
        if shutil.which("xdotool") is None:
            fail("xdotool is not installed (tools/install-deps)")
        self.env = dict(os.environ, DISPLAY=display)

    def run(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=60)

    def click(self, point):
        self.run("mousemove", str(point[0]), str(point[1]))
        time.sleep(0.2)
        self.run("click", "1")

    def type(self, text):
        self.run("type", "--delay", "40", text)

    def key(self, name):
        self.run("key", name)


def fields(state, name):
    return dict(line.split("=", 1) for line in state.get(name, []) if "=" in line)


def point(text):
    x, y = text.split(",")[:2]
    return int(x), int(y)


def menu_entries(state, kind):
    """caption -> ((x, y), checked) of the menu bar's items (bar) or of the open menus' items (item)."""
    found = {}
    for line in state.get("menus", []):
        key, _, value = line.partition("=")
        if key != kind:
            continue
        if kind == "bar":
            caption, x, y = value.rsplit(",", 2)
            found[caption] = ((int(x), int(y)), False)
        else:
            caption, x, y, checked = value.rsplit(",", 3)
            found[caption] = ((int(x), int(y)), checked == "1")
    return found


def expanders(state):
    """path -> ((x, y), expanded, never read) of the tree's nodes in sight that can be opened."""
    found = {}
    for line in state.get("expanders", []):
        path, where, expanded, unread = line.split("\t")
        found[path] = (point(where), expanded == "1", unread == "1")
    return found


def right_width(state):
    return int(layout(state).get("right", "0"))


def choose_panel(program, xdo, caption, shown):
    """View > Panels > caption, clicked when its check is not `shown` already."""
    state = program.dump()
    xdo.click(menu_entries(state, "bar")["View"][0])
    state = program.wait_for("the View menu", lambda s: "Panels" in menu_entries(s, "item"))
    xdo.click(menu_entries(state, "item")["Panels"][0])
    state = program.wait_for("the Panels menu", lambda s: caption in menu_entries(s, "item"))
    where, checked = menu_entries(state, "item")[caption]
    if checked == shown:
        xdo.key("Escape")
        xdo.key("Escape")
        xdo.key("Escape")
    else:
        xdo.click(where)
    return program.wait_for("the menus closed", lambda s: not menu_entries(s, "item"))


def check_panels(program, xdo):
    """Both right panels hidden, then one shown again: the right panel comes back at its width."""
    state = choose_panel(program, xdo, "Recovery list", False)
    state = choose_panel(program, xdo, "Preview", True)
    width = program.wait_for("the preview shown", lambda s: right_width(s) >= 130)
    width = right_width(width)
    for caption in ("Preview", "Recovery list"):
        choose_panel(program, xdo, "Preview", False)
        choose_panel(program, xdo, "Recovery list", False)
        program.wait_for("no right panel", lambda s: right_width(s) == 0)
        choose_panel(program, xdo, caption, True)
        state = program.wait_for(caption + " shown again at its width", lambda s: right_width(s) >= 130)
        if abs(right_width(state) - width) > 40:
            fail("%s came back %d px wide, it was %d px" % (caption, right_width(state), width))
    choose_panel(program, xdo, "Recovery list", False)
    choose_panel(program, xdo, "Preview", True)
    print("ok: after both right panels were hidden, each came back at %d px" % width)


def mount(program, work, zst, name):
    image = os.path.join(work, name)
    subprocess.run(["zstd", "-dqf", zst, "-o", image], check=True)
    program.send("dsk_file " + image)
    state = program.wait_for(name + " in the tree", lambda s: any(l.startswith("  " + name) for l in s.get("tree", [])))
    return image, next(l.strip() for l in state["tree"] if l.startswith("  " + name))


def check_address_bar(program, xdo, caption):
    """A path typed and Enter goes there; Esc closes the box and goes nowhere."""
    program.send("test_select My Computer")
    program.wait_for("the drive list", lambda s: s.get("address") == ["My Computer"], resend="test_select My Computer")
    wanted = caption + "/docs"
    state = program.dump()
    xdo.click(point(fields(state, "addressbar")["empty"]))
    program.wait_for("the path box", lambda s: fields(s, "addressbar").get("editor") == "1")
    xdo.type(wanted)
    xdo.key("Return")
    program.wait_for("the typed path shown", lambda s: s.get("address") == [wanted] and "gone.txt" in list_rows(s)
                     and fields(s, "addressbar").get("editor") == "0")

    state = program.dump()
    xdo.click(point(fields(state, "addressbar")["empty"]))
    program.wait_for("the path box again", lambda s: fields(s, "addressbar").get("editor") == "1")
    xdo.type("nowhere/at all")
    xdo.key("Escape")
    state = program.wait_for("the path box closed by Esc", lambda s: fields(s, "addressbar").get("editor") == "0")
    time.sleep(1)
    state = program.dump()
    if state.get("address") != [wanted] or "gone.txt" not in list_rows(state) or state.get("message"):
        fail("after Esc the window shows %r with %s" % (state.get("address"), state.get("message")))
    print("ok: a path typed in the address bar and Enter went to %s; Esc closed the box" % wanted)


def check_deep_analysis_expander(program, xdo, work, carver_zst):
    """The expander of a Deep analysis folder never read asks first; confirmed,
    the carved files' folders show below it, and no blank row."""
    _, caption = mount(program, work, carver_zst, "carved.img")
    select = "test_select Disk images/" + caption
    program.send(select)
    deep = "Disk images/%s/Deep analysis" % caption
    state = program.wait_for("the unread Deep analysis folder", lambda s: expanders(s).get(deep, (0, 0, False))[2],
                             resend=select)
    xdo.click(expanders(state)[deep][0])
    state = program.wait_for("the deep analysis asked for", lambda s: fields(s, "windows").get(
        "modal") == "fDeepAnalyseMessage")
    xdo.key("Return")
    state = program.wait_for("the carved files below Deep analysis", lambda s: expanders(s).get(deep, (0, False, True))[1:]
                             == (True, False) and not fields(s, "windows").get("modal"))
    below = [l.strip() for l in state["tree"] if l.startswith("      ")]
    if not below:
        fail("nothing below the Deep analysis folder: %s" % state["tree"])
    print("ok: the Deep analysis expander asked first; then %d folders showed below it" % len(below))


def docs_names(manifest):
    return {r["path"][len("docs/"):] for r in manifest
            if r["path"].startswith("docs/") and "/" not in r["path"][5:] and r["kind"] in ("file", "dir")}


def check_device_churn(program, work, basic_zst, manifest, mbr_zst):
    """Loop devices attached and detached while a folder of an image mounted
    after them is shown: the list always holds that folder's files."""
    if os.geteuid() != 0 or shutil.which("losetup") is None:
        print("skipped: attaching loop devices needs root and losetup")
        return
    disk = os.path.join(work, "churn-disk.img")
    subprocess.run(["zstd", "-dqf", mbr_zst, "-o", disk], check=True)
    loops = []

    def attach():
        copy = os.path.join(work, "churn-%d.img" % len(loops))
        shutil.copyfile(disk, copy)
        done = subprocess.run(["losetup", "-r", "-f", "--show", copy], capture_output=True, text=True)
        if done.returncode != 0:
            return None
        loops.append(done.stdout.strip())
        return loops[-1]

    def labels(s):
        return sum(1 for l in s.get("tree", []) if "MBRFAT" in l)

    try:
        if attach() is None:
            print("skipped: losetup cannot attach here")
            return
        program.wait_for("the first loop device in the tree", lambda s: labels(s) >= 1)
        _, caption = mount(program, work, basic_zst, "churn-ntfs.img")
        folder = "Disk images/%s/docs" % caption
        program.send("test_select %s/gone.txt" % folder)
        wanted = docs_names(manifest)
        address = [caption + "/docs"]

        def shown(s):
            names = set(list_rows(s))
            selection = fields(s, "listview").get("selection")
            return s.get("address") == address and names == wanted and selection == "gone.txt"
        program.wait_for("gone.txt selected in docs", shown, resend="test_select %s/gone.txt" % folder)
        # Devices come and go: each time the list is docs' once the tree has settled.
        for step in range(4):
            while loops:
                subprocess.run(["losetup", "-d", loops.pop()], check=True)
            program.wait_for("the loop devices gone (round %d), docs still listed" % step,
                             lambda s: labels(s) == 0 and shown(s))
            for _ in range(1 + step % 2):
                if attach() is None:
                    fail("losetup could attach once but not again")
            count = len(loops)
            program.wait_for("%d loop devices in the tree (round %d), docs still listed" % (count, step),
                             lambda s: labels(s) >= count and shown(s))
        while loops:
            subprocess.run(["losetup", "-d", loops.pop()], check=True)
        program.wait_for("the last loop devices gone, docs still listed", lambda s: labels(s) == 0 and shown(s))
        print("ok: loop devices came and went four times; the list kept docs and gone.txt selected")
    finally:
        for loop in loops:
            subprocess.run(["losetup", "-d", loop], check=False)


def check_close_box_ends_a_recovery(program, first, work, caption):
    """The close box during a recovery asks to stop; stopped, the program ends by itself."""
    select = "test_select Disk images/%s/many" % caption
    program.send(select)
    program.wait_for("many", lambda s: len(list_rows(s)) > 100, resend=select)
    program.send("test_recover open")
    program.wait_for("the recovery wizard", lambda s: recovery(s).get("page") == "0")
    program.send("test_recover next")
    program.wait_for("the folder page", lambda s: recovery(s).get("page") == "3" and recovery(s).get("next") == "on")
    program.send("test_recover folder " + os.path.join(work, "closed"))
    program.send("test_recover pace 300")
    program.send("test_recover next")
    program.wait_for("the recovery running", lambda s: recovery(s).get("running") == "yes")
    program.send("test_closebox")
    program.wait_for("the stop question", lambda s: any("Do you want to stop?" in l for l in s.get("message", [])))
    program.send("test_msgbox ok")
    try:
        output = first.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
    except subprocess.TimeoutExpired:
        fail("the program did not end after the recovery it was closed during stopped")
    if first.returncode != 0:
        fail("tarnwick ended with %d:\n%s" % (first.returncode, output[-4000:]))
    print("ok: the close box during a recovery asked to stop; once stopped the program ended")


def main():
    binary, basic_zst, basic_manifest, mbr_zst, carver_zst = sys.argv[1:6]
    binary = private_program(binary)
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    xdo_check = shutil.which("xdotool")
    if xdo_check is None:
        fail("xdotool is not installed (tools/install-deps)")
    work = tempfile.mkdtemp(prefix="tarnwick-e2e-tree-")
    os.chmod(work, 0o700)
    xvfb, display = start_xvfb()
    env = program_env(work, display)
    first = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for_channel(first, work)
        program = Program(binary, env, work, first)
        program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
        program.send("test_wizard close")
        program.wait_for("no wizard", lambda s: not wizard(s), resend="test_wizard close")
        xdo = Xdo(display)

        check_panels(program, xdo)
        _, caption = mount(program, work, basic_zst, "ntfs-basic.img")
        select = "test_select Disk images/" + caption
        program.send(select)
        program.wait_for("the volume's files", lambda s: "$dollar.txt" in list_rows(s), resend=select)
        check_address_bar(program, xdo, caption)
        check_deep_analysis_expander(program, xdo, work, carver_zst)
        manifest = load_manifest(basic_manifest)
        check_device_churn(program, work, basic_zst, manifest, mbr_zst)
        check_close_box_ends_a_recovery(program, first, work, caption)
    finally:
        if first.poll() is None:
            first.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
