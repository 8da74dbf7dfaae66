#!/usr/bin/env python3
"""End-to-end test of the three analyses of the wizard under Xvfb.

A whole disk whose partition table was wiped: a fast analysis finds nothing
and the result page says so and points at the full analysis; the full
analysis through the wizard finds every volume, and each volume's files are
browsed in the main window below the disk's node. Then a raw image of files
at sector offsets: a deep analysis through the wizard fills the deep-analysis
folder, and the recovery wizard writes the carved files, compared with the
fixture's manifest byte for byte.

Before them, two NTFS volume images (no partition table) opened from the
folder tree, by a double-click and by the expander: the analysis wizard
opens on each, and after a full analysis a folder recovers byte for byte and
a photo previews.

Arguments: tarnwick, the disk image (.zst) and its manifest, the carver image
(.zst) and its manifest, the NTFS volume image (.zst) and its manifest, the
NTFS preview image (.zst).
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import (Program, check_recovery, fail, list_rows, load_manifest, preview, private_program,  # noqa: E402
                             program_env, quit_program, recovery, start_xvfb, wait_for_channel, wizard)

TIMEOUT = 600  # per step, polled


def tree_children(state, path):
    """The captions of the children of the tree node at path (captions from the top)."""
    lines = state.get("tree", [])
    depth, start = 0, 0
    for caption in path:
        found = None
        for k in range(start, len(lines)):
            line = lines[k]
            indent = (len(line) - len(line.lstrip(" "))) // 2
            if indent < depth:
                break
            if indent == depth and line.strip() == caption:
                found = k
                break
        if found is None:
            return None
        start, depth = found + 1, depth + 1
    children = []
    for line in lines[start:]:
        indent = (len(line) - len(line.lstrip(" "))) // 2
        if indent < depth:
            break
        if indent == depth:
            children.append(line.strip())
    return children


def run_wizard(program, caption, kind):
    program.send("test_wizard open")
    program.wait_for("the wizard", lambda s: wizard(s).get("page") == "0")
    program.send("test_wizard next")
    program.wait_for("the drive page", lambda s: wizard(s).get("page") == "1")
    program.send("test_wizard pick " + caption)
    program.send("test_wizard next")
    program.wait_for("the type page", lambda s: wizard(s).get("page") == "2")
    program.send("test_wizard type " + kind)
    program.wait_for("the %s analysis chosen" % kind, lambda s: wizard(s).get("type") == kind
                     and wizard(s).get("next") == "on")
    program.send("test_wizard next")
    return wizard(program.wait_for("the result page", lambda s: wizard(s).get("page") == "4"))


def finish_wizard(program):
    program.send("test_wizard next")
    return program.wait_for("the wizard closed", lambda s: not wizard(s))


def load_volumes(path):
    volumes, files = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if cells[0] == "volume":
                volumes.append(cells)
            elif cells[0] == "file":
                files.append(cells)
    return volumes, files


def check_full_analysis(program, work, disk_zst, disk_manifest):
    image = os.path.join(work, "wiped-disk.img")
    subprocess.run(["zstd", "-dqf", disk_zst, "-o", image], check=True)
    volumes, files = load_volumes(disk_manifest)
    program.send("dsk_file " + image)
    state = program.wait_for("the disk in the tree", lambda s: any(
        l.startswith("  wiped-disk.img") for l in s.get("tree", [])))
    caption = next(l.strip() for l in state["tree"] if l.startswith("  wiped-disk.img"))

    # A fast analysis finds no volume: the result page says so and names the full analysis.
    result = run_wizard(program, caption, "fast")
    info = result.get("info", "")
    if "full analysis" not in info.lower():
        fail("a fast analysis of a wiped disk ends with %r" % info)
    finish_wizard(program)
    print("ok: the fast analysis of a wiped disk says: " + info)

    result = run_wizard(program, caption, "full")
    if not result.get("info", "").startswith("The analysis has ended"):
        fail("a finished full analysis says %r" % result.get("info"))
    state = finish_wizard(program)
    # The analysed disk is selected and its volumes are reachable below it.
    state = program.wait_for("the found volumes below the disk", lambda s: len(
        [c for c in (tree_children(s, ["Disk images", caption]) or []) if c != "Deep analysis"]) >= len(volumes))
    if state.get("address") != [caption]:
        fail("after the wizard the window shows %r, not the disk" % state.get("address"))
    if not list_rows(state):
        fail("the disk's page is empty after a full analysis")
    children = [c for c in tree_children(state, ["Disk images", caption]) if c != "Deep analysis"]
    # Each volume holds one folder named after it, with the files below.
    tags = {f[2].split("/")[0] for f in files}
    per_volume = {}
    for child in children:
        where = "Disk images/%s/%s" % (caption, child)
        program.send("test_select " + where)
        state = program.wait_for(child, lambda s: s.get("address", [""])[-1] == child and list_rows(s),
                                 resend="test_select " + where)
        tag = next((t for t in tags if t in list_rows(state)), None)
        if tag is None:
            continue
        program.send("test_select %s/%s" % (where, tag))
        program.wait_for(tag, lambda s: "readme.txt" in list_rows(s) and "sub" in list_rows(s),
                         resend="test_select %s/%s" % (where, tag))
        deeper = "%s/%s/sub/deeper" % (where, tag)
        program.send("test_select " + deeper)
        state = program.wait_for(tag + "/sub/deeper", lambda s: "note.txt" in list_rows(s), resend="test_select " + deeper)
        per_volume[tag] = sorted(list_rows(state))
    if sorted(per_volume) != sorted(tags):
        fail("the volumes %s have their files in the window, the disk holds %s (below the disk: %s)" % (
            sorted(per_volume), sorted(tags), children))
    for tag, names in per_volume.items():
        if names != ["empty.dat", "note.txt"]:
            fail("%s/sub/deeper lists %s" % (tag, names))
    print("ok: the full analysis shows %d volumes with their files below %s: %s" % (
        len(per_volume), caption, ", ".join(children)))


def open_unread_image(program, work, image_zst, name, how):
    """Mounts a volume image and opens its unread node in the tree (a
    double-click or the expander): the analysis wizard opens on it, and a
    full analysis runs to its end. Returns the image's caption."""
    image = os.path.join(work, name)
    subprocess.run(["zstd", "-dqf", image_zst, "-o", image], check=True)
    program.send("dsk_file " + image)
    state = program.wait_for(name + " in the tree", lambda s: any(l.startswith("  " + name) for l in s.get("tree", [])))
    caption = next(l.strip() for l in state["tree"] if l.startswith("  " + name))
    command = "test_%s Disk images/%s" % (how, caption)
    program.send(command)
    state = program.wait_for("the wizard opened by the tree's %s" % how, lambda s: wizard(s).get("page") == "2",
                             resend=command)
    if wizard(state).get("target") != caption:
        fail("the %s opened the wizard on %r, not on %s" % (how, wizard(state).get("target"), caption))
    program.send("test_wizard type full")
    program.wait_for("the full analysis chosen", lambda s: wizard(s).get("type") == "full" and wizard(s).get("next") == "on")
    program.send("test_wizard next")
    result = wizard(program.wait_for("the result page", lambda s: wizard(s).get("page") == "4"))
    if not result.get("info", "").startswith("The analysis has ended"):
        fail("the full analysis of %s says %r" % (name, result.get("info")))
    finish_wizard(program)
    return caption


def check_volume_images(program, work, basic_zst, basic_manifest, preview_zst):
    """Volume images that start at the image's first sector, analysed in full
    through the window: their files read back whole, their pictures preview."""
    caption = open_unread_image(program, work, basic_zst, "ntfs-basic.img", "dblclick")
    check_recovery(program, work, load_manifest(basic_manifest), "docs", "test_select Disk images/%s/docs" % caption)
    print("ok: a double-click on the unread volume image opened the wizard; after its full analysis docs recovered whole")

    caption = open_unread_image(program, work, preview_zst, "ntfs-preview.img", "expand")
    select = "test_select Disk images/%s/photos/photo.jpg" % caption
    program.send(select)
    state = program.wait_for("the photo in the preview", lambda s: preview(s).get("file") == "photo.jpg"
                             and preview(s).get("viewer") in ("picture", "icon"), resend=select)
    shown = preview(state)
    if shown.get("viewer") != "picture" or (shown.get("width"), shown.get("height")) != ("640", "480"):
        fail("after a full analysis the photo previews as %s" % state["preview"])
    print("ok: the expander of the unread volume image opened the wizard; after its full analysis the photo previews")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def check_deep_analysis(program, work, carver_zst, carver_manifest):
    image = os.path.join(work, "carved.img")
    subprocess.run(["zstd", "-dqf", carver_zst, "-o", image], check=True)
    program.send("dsk_file " + image)
    state = program.wait_for("the raw image in the tree", lambda s: any(
        l.startswith("  carved.img") for l in s.get("tree", [])))
    caption = next(l.strip() for l in state["tree"] if l.startswith("  carved.img"))
    rows = []
    with open(carver_manifest, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            sector, name, ext, size, digest, ending = line.rstrip("\n").split("\t")
            rows.append({"sector": int(sector), "name": name, "ext": ext, "size": int(size), "sha256": digest,
                         "ending": ending})

    run_wizard(program, caption, "deep")
    finish_wizard(program)
    where = "Disk images/%s/Deep analysis" % caption
    program.send("test_select " + where)
    state = program.wait_for("the deep-analysis folder", lambda s: s.get("address", [""])[-1].endswith(
        "/Deep analysis") and list_rows(s), resend="test_select " + where)
    # One folder per file type.
    folders = sorted(list_rows(state))
    if len(folders) != len({r["ext"] for r in rows}) or not all(f.endswith(")") for f in folders):
        fail("the deep-analysis folder holds %s" % folders)

    out = os.path.join(work, "carved-out")
    program.send("test_recover open")
    state = program.wait_for("the recovery wizard", lambda s: recovery(s).get("page") == "0")
    program.send("test_recover next")
    program.wait_for("the folder page", lambda s: recovery(s).get("page") == "3" and recovery(s).get("next") == "on")
    program.send("test_recover folder " + out)
    program.send("test_recover next")
    state = program.wait_for("the recovery's result", lambda s: recovery(s).get("page") == "1")
    result = recovery(state)
    # A carved file whose end was not confirmed (the fragmented picture) is written but never counted whole.
    unconfirmed = sum(1 for r in rows if r["ending"] != "exact")
    if result.get("failed") != "0" or int(result.get("written", -1)) != len(rows) - unconfirmed or int(
            result.get("incomplete", -1)) != unconfirmed:
        fail("the recovery of the carved files: %s" % "\n".join(state["recovery"]))
    program.send("test_recover next")
    state = program.wait_for("the recovery wizard closed", lambda s: not recovery(s))
    # The run is over: the status bar says so no more.
    if any("Recovering files" in line for line in state.get("status", [])):
        fail("the status bar still says %r after the recovery wizard closed" % state.get("status"))

    written = {}
    for here, _, names in os.walk(out):
        for name in names:
            ext = os.path.splitext(name)[1].lower()
            written.setdefault(ext, []).append(os.path.join(here, name))
    for ext in written:
        written[ext].sort(key=os.path.basename)
    expected = {}
    for r in sorted(rows, key=lambda r: r["sector"]):
        expected.setdefault(r["ext"], []).append(r)
    if sorted(written) != sorted(expected) or any(len(written[e]) != len(expected[e]) for e in expected):
        fail("written %s, the manifest has %s" % ({e: len(v) for e, v in written.items()},
                                                   {e: len(v) for e, v in expected.items()}))
    for ext, wanted in expected.items():
        for path, r in zip(written[ext], wanted):
            with open(path, "rb") as f:
                data = f.read()
            if sha256(data[:r["size"]]) != r["sha256"] or len(data) < r["size"]:
                fail("%s (%s at sector %d) differs from the original" % (path, r["name"], r["sector"]))
            if r["ending"] == "exact" and len(data) != r["size"]:
                fail("%s has %d bytes, the original %d" % (path, len(data), r["size"]))
    print("ok: the deep analysis carved %d files into %d folders, recovered byte for byte" % (len(rows), len(folders)))


def main():
    binary, disk_zst, disk_manifest, carver_zst, carver_manifest, basic_zst, basic_manifest, preview_zst = sys.argv[1:9]
    binary = private_program(binary)
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    work = tempfile.mkdtemp(prefix="tarnwick-e2e-analysis-")
    os.chmod(work, 0o700)
    xvfb, display = start_xvfb()
    env = program_env(work, display)
    first = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for_channel(first, work)
        program = Program(binary, env, work, first)
        program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
        # The wizard shown at start-up goes first: one wizard at a time.
        program.send("test_wizard close")
        program.wait_for("no wizard", lambda s: not wizard(s), resend="test_wizard close")

        check_volume_images(program, work, basic_zst, basic_manifest, preview_zst)
        check_full_analysis(program, work, disk_zst, disk_manifest)
        check_deep_analysis(program, work, carver_zst, carver_manifest)

        quit_program(program, first)
    finally:
        if first.poll() is None:
            first.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
