#!/usr/bin/env python3
"""End-to-end test of saving and loading an analysis under Xvfb.

A full analysis of a whole disk whose partition table was wiped and a deep
analysis of a raw image run through the wizard; the window's tree and lists
are noted and the analysis saved (`test_analysis save`). The program is then
started again: the raw image is mounted before the load (it is taken by the
loaded record), the disk is not (the load adds it), and the saved file is
loaded (`test_analysis load`). While the load's message box is open the
mounted image's page already shows its results; afterwards every volume of
the disk and the carved files' folders are in the tree and the lists as
before the restart, and each folder the lists show leads to its files.

Arguments: tarnwick, the disk image (.zst) and its manifest, the carver image
(.zst).
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import (Program, fail, list_rows, private_program, program_env, start_xvfb,  # noqa: E402
                             wait_for_channel, wizard)
from e2e_analysis import finish_wizard, load_volumes, run_wizard, tree_children  # noqa: E402

TIMEOUT = 600  # per step, polled
DEEP = "Deep analysis"


def caption_of(state, name):
    return next((l.strip() for l in state.get("tree", []) if l.startswith("  " + name)), None)


def select(program, path, check, what=None):
    program.send("test_select " + path)
    return program.wait_for(what or path, check, resend="test_select " + path)


def shown(path):
    """A check that the window shows the node at path (its last caption in the address)."""
    last = path.split("/")[-1]
    return lambda s: s.get("address", [""])[-1].split("/")[-1] == last and list_rows(s)


def snapshot(program, disk, carved, tags):
    """What the window shows of both drives: the tree below each, each volume's
    folder of files, and the carved files' type folders with their counts."""
    state = program.dump()
    seen = {"disk": sorted(tree_children(state, ["Disk images", disk]) or []),
            "carved": sorted(tree_children(state, ["Disk images", carved]) or [])}
    volumes = {}
    for child in seen["disk"]:
        if child == DEEP:
            continue
        where = "Disk images/%s/%s" % (disk, child)
        rows = list_rows(select(program, where, shown(where)))
        # A folder the list shows is a node of the tree too, and it leads to files.
        after = program.dump()
        below = tree_children(after, ["Disk images", disk, child]) or []
        for name in (DEEP, ) + tuple(t for t in tags if t in rows):
            if name in rows and name not in below:
                fail("%s lists %r, the tree below it holds %s" % (where, name, below))
        tag = next((t for t in tags if t in rows), None)
        if tag is None:
            continue
        deeper = "%s/%s/sub/deeper" % (where, tag)
        volumes[tag] = sorted(list_rows(select(program, deeper, lambda s: "note.txt" in list_rows(s), deeper)))
    seen["volumes"] = volumes
    where = "Disk images/%s/%s" % (carved, DEEP)
    folders = sorted(list_rows(select(program, where, shown(where))))
    counts = {}
    for folder in folders:
        path = "%s/%s" % (where, folder)
        counts[folder] = len(list_rows(select(program, path, shown(path))))
    seen["carved-types"] = counts
    return seen


def start(binary, env, work):
    process = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wait_for_channel(process, work)
    program = Program(binary, env, work, process)
    program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
    program.send("test_wizard close")
    program.wait_for("no wizard", lambda s: not wizard(s), resend="test_wizard close")
    return process, program


def stop(process, program):
    program.send("test_quit")
    output = process.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
    if process.returncode != 0:
        fail("tarnwick ended with %d:\n%s" % (process.returncode, output[-4000:]))


def mount(program, image, name):
    program.send("dsk_file " + image)
    state = program.wait_for(name + " in the tree", lambda s: caption_of(s, name) is not None)
    return caption_of(state, name)


def answer_message(program, what):
    state = program.wait_for(what, lambda s: s.get("message"))
    text = "\n".join(state["message"])
    program.send("test_msgbox ok")
    program.wait_for("the message box closed", lambda s: not s.get("message"))
    return state, text


def main():
    binary, disk_zst, disk_manifest, carver_zst = sys.argv[1:5]
    binary = private_program(binary)
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    work = tempfile.mkdtemp(prefix="tarnwick-e2e-saved-")
    os.chmod(work, 0o700)
    disk_image, carved_image = os.path.join(work, "wiped-disk.img"), os.path.join(work, "carved.img")
    subprocess.run(["zstd", "-dqf", disk_zst, "-o", disk_image], check=True)
    subprocess.run(["zstd", "-dqf", carver_zst, "-o", carved_image], check=True)
    saved = os.path.join(work, "analysis.dai")
    tags = sorted({f[2].split("/")[0] for f in load_volumes(disk_manifest)[1]})
    xvfb, display = start_xvfb()
    env = program_env(work, display)
    process = None
    try:
        process, program = start(binary, env, work)
        disk = mount(program, disk_image, "wiped-disk.img")
        run_wizard(program, disk, "full")
        finish_wizard(program)
        program.wait_for("the found volumes below the disk", lambda s: len(
            [c for c in (tree_children(s, ["Disk images", disk]) or []) if c != DEEP]) >= len(tags))
        carved = mount(program, carved_image, "carved.img")
        run_wizard(program, carved, "deep")
        finish_wizard(program)
        before = snapshot(program, disk, carved, tags)
        if sorted(before["volumes"]) != tags or not before["carved-types"]:
            fail("before saving the window shows %s" % before)

        program.send("test_analysis save " + saved)
        _, text = answer_message(program, "the save's message")
        if not os.path.exists(saved) or disk not in text or carved not in text:
            fail("the save says %r" % text)
        stop(process, program)
        print("ok: saved the full and the deep analysis: %s" % before)

        # A new run: the raw image is mounted already when the file is loaded, the disk is not.
        process, program = start(binary, env, work)
        carved = mount(program, carved_image, "carved.img")
        program.send("test_analysis load " + saved)
        state, text = answer_message(program, "the load's message")
        if disk not in text or carved not in text:
            fail("the load says %r" % text)
        # Under the message box the window shows what was loaded already: the
        # mounted image's carved folders in the tree, and its page, when shown,
        # with its results.
        status = " ".join(state.get("status", []))
        shows_carved = state.get("address", [""])[-1].split("/")[-1] == carved
        if "not been analysed" in status or (shows_carved and DEEP not in list_rows(state)) or \
                sorted(tree_children(state, ["Disk images", carved, DEEP]) or []) != sorted(before["carved-types"]):
            fail("under the load's message the window shows %s, %s (status %r)" % (
                state.get("tree"), sorted(list_rows(state)), status))
        after = snapshot(program, caption_of(program.dump(), "wiped-disk.img"), carved, tags)
        if after != before:
            fail("after the load the window shows\n%s\nbefore the restart\n%s" % (after, before))
        stop(process, program)
        print("ok: loaded in a new run, the window shows the same: %s" % after)
    finally:
        if process is not None and process.poll() is None:
            process.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
