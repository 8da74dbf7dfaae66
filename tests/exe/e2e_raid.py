#!/usr/bin/env python3
"""End-to-end test of the RAID wizard under Xvfb.

The members of an md RAID 5 (three members, left-symmetric, 64 KiB chunks,
made by mdadm) with each member's metadata area cut off are mounted as disk
images, out of order; the first member then starts with the array's NTFS boot
sector. The automatic search through the wizard must list left-symmetric,
64 KiB with the true member order first, and the array it builds must read
byte for byte like md's array (the digest md gave when the fixture was made).
Then the same array is described by hand on the manual page: in a wrong
member order the preview shows no file system and nothing hangs; in the
right order its tree shows the volume's root files and the array built reads
like md's again.

Arguments: tarnwick, the fixtures folder, and optionally paths for pictures
of the result page and of the manual page.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import Program, fail, private_program, program_env, quit_program, start_xvfb, wait_for_channel, wizard  # noqa: E402

NAME = "raid/r5-media3"
MEMBERS = 3
DATA_OFFSET = 16384  # mdadm --data-offset=16 (KiB)
MOUNT_ORDER = [2, 0, 1]


def raid(state):
    lines = state.get("raid", [])
    values = dict(line.split("=", 1) for line in lines if "=" in line)
    values["candidates"] = [line.split("=", 1)[1] for line in lines if line.startswith("candidate=")]
    values["disks"] = [line.split("=", 1)[1] for line in lines if line.startswith("disk=")]
    values["built"] = [line.split("=", 1)[1] for line in lines if line.startswith("built=")]
    return values


def cut_members(fixtures, work):
    paths = []
    for k in range(MEMBERS):
        full = os.path.join(work, "full%d.img" % k)
        subprocess.run(["zstd", "-dqf", os.path.join(fixtures, "%s.%d.img.zst" % (NAME, k)), "-o", full], check=True)
        cut = os.path.join(work, "member%d.img" % k)
        with open(full, "rb") as src, open(cut, "wb") as dst:
            src.seek(DATA_OFFSET)
            dst.write(src.read())
        os.remove(full)
        paths.append(cut)
    return paths


def tree_of(values):
    return [(int(line.split(",", 1)[0]), line.split(",", 1)[1]) for line in values.get("manual_tree_lines", [])]


def manual(state):
    values = raid(state)
    values["manual_tree_lines"] = [l.split("=", 1)[1] for l in state.get("raid", []) if l.startswith("manual_tree=")]
    values["rows"] = [l.split("=", 1)[1] for l in state.get("raid", []) if l.startswith("manual_row=")]
    return values


def manual_case(program, captions, md_digest, picture):
    program.send("test_raid open")
    program.wait_for("the RAID wizard", lambda s: raid(s).get("page") == "0")
    program.send("test_raid next")
    program.wait_for("the method page", lambda s: raid(s).get("page") == "1")
    program.send("test_raid method 2")
    program.send("test_raid next")
    program.wait_for("the manual page", lambda s: raid(s).get("page") == "4")

    # RAID 5 (4), left synchronous (6), 64 KiB: typed, with the members in a wrong order.
    wrong = [1, 0, 2]
    for k in wrong:
        program.send("test_raid manual add " + captions[k])
    for command in ("type 4", "order 6", "size 65536"):
        program.send("test_raid manual " + command)
    state = program.wait_for("the preview of the wrong order", lambda s: manual(s).get("manual_pending") == "0"
                             and tree_of(manual(s)) and manual(s).get("manual_next") != "Next >")
    values = manual(state)
    grid = values.get("manual_grid", "")
    if not grid.startswith("A1 A2 Ap / B2 Bp B1 / Cp C1 C2"):
        fail("grid of RAID 5 left synchronous: " + grid)
    names = [text for depth, text in tree_of(values) if depth >= 2]
    if "note-0.txt" in names:
        fail("a wrong member order shows the volume's files: %s" % names)
    print("ok: wrong order previews %d nodes without the volume's files" % len(tree_of(values)))

    program.send("test_raid manual clear")
    program.wait_for("no members", lambda s: not manual(s)["rows"])
    for k in range(MEMBERS):
        program.send("test_raid manual add " + captions[k])
    state = program.wait_for("the root files of the array", lambda s: manual(s).get("manual_pending") == "0" and any(
        depth == 2 and text == "note-0.txt" for depth, text in tree_of(manual(s))))
    values = manual(state)
    tree = tree_of(values)
    if tree[0][0] != 0 or not tree[0][1].startswith("RAID 5"):
        fail("the tree's root: %s" % (tree[:3],))
    if not any(depth == 1 for depth, _ in tree) or not any(t == "jpg-000.jpg" for d, t in tree if d == 2):
        fail("the tree: %s" % tree[:20])
    print("ok: the manual preview lists %d root entries" % sum(1 for d, _ in tree if d == 2))
    if picture:
        program.send("test_raid shot " + picture)
    next_caption = values.get("manual_next")
    program.send("test_raid next")
    state = program.wait_for("the array built by hand", lambda s: raid(s).get("built") and "page" not in raid(s))
    built = raid(state)["built"]
    if len(built) != 1:
        fail("built by hand %s" % built)
    caption, size, digest = built[0].rsplit(",", 2)
    if digest != md_digest:
        fail("the array built by hand (%s, %s bytes) reads %s, md's reads %s" % (caption, size, digest, md_digest))
    print("ok: built by hand with Next reading %r, %s reads like md's array" % (next_caption, caption))


def main():
    binary, fixtures = sys.argv[1:3]
    binary = private_program(binary)
    picture = sys.argv[3] if len(sys.argv) > 3 else None
    manual_picture = sys.argv[4] if len(sys.argv) > 4 else None
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    with open(os.path.join(fixtures, NAME + ".sha256")) as f:
        md_digest = f.read().split()[0]
    work = tempfile.mkdtemp(prefix="tarnwick-e2e-raid-")
    os.chmod(work, 0o700)
    xvfb, display = start_xvfb()
    env = program_env(work, display)
    first = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for_channel(first, work)
        program = Program(binary, env, work, first)
        program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
        program.send("test_wizard close")
        program.wait_for("no analysis wizard", lambda s: not wizard(s), resend="test_wizard close")

        members = cut_members(fixtures, work)
        for k in MOUNT_ORDER:
            program.send("dsk_file " + members[k])
        state = program.wait_for("the members in the tree", lambda s: all(
            any(l.strip().startswith("member%d.img" % k) for l in s.get("tree", [])) for k in range(MEMBERS)))
        captions = {}
        for k in range(MEMBERS):
            captions[k] = next(l.strip() for l in state["tree"] if l.strip().startswith("member%d.img" % k))

        program.send("test_raid open")
        program.wait_for("the RAID wizard", lambda s: raid(s).get("page") == "0")
        program.send("test_raid next")
        program.wait_for("the method page", lambda s: raid(s).get("page") == "1")
        program.send("test_raid method 0")
        program.send("test_raid next")
        state = program.wait_for("the member page", lambda s: raid(s).get("page") == "2")
        # Only the three members, whatever else this machine lists.
        for disk in raid(state)["disks"]:
            checked, caption = disk.split(",", 1)
            if checked == "1" and caption not in captions.values():
                program.send("test_raid uncheck " + caption)
        for k in MOUNT_ORDER:
            program.send("test_raid check " + captions[k])
        program.send("test_raid count 3")
        state = program.wait_for("three members checked", lambda s: sorted(
            d.split(",", 1)[1] for d in raid(s)["disks"] if d.startswith("1,")) == sorted(captions.values()))
        for disk in raid(state)["disks"]:
            if disk.split(",", 1)[1] in captions.values() and not disk.startswith("1,"):
                fail("member not checked: " + disk)
        program.send("test_raid next")
        state = program.wait_for("the found arrays", lambda s: raid(s).get("page") == "6")
        found = raid(state)
        candidates = found["candidates"]
        if not candidates:
            fail("no configuration listed")
        level, block, order, score, status = candidates[0].split(",")
        expected_order = "leftsynchronous:" + "/".join("member%d.img" % k for k in range(MEMBERS))
        if (level, block, order, status) != ("raid5", "65536", expected_order, "good"):
            fail("best configuration %s, expected raid5,65536,%s,...,good; all:\n%s" % (
                candidates[0], expected_order, "\n".join(candidates)))
        if float(score) < 0.99:
            fail("the true layout scores %s" % score)
        print("ok: %d configurations, best %s" % (len(candidates), candidates[0]))
        if picture:
            program.send("test_raid shot " + picture)

        # Only the best is built.
        program.send("test_raid only 1")
        program.send("test_raid next")
        state = program.wait_for("the array built", lambda s: raid(s).get("built"))
        built = raid(state)["built"]
        if len(built) != 1:
            fail("built %s" % built)
        caption, size, digest = built[0].rsplit(",", 2)
        if digest != md_digest:
            fail("the array %s (%s bytes) reads %s, md's reads %s" % (caption, size, digest, md_digest))
        print("ok: %s reads like md's array (%s bytes)" % (caption, size))
        program.wait_for("the array in the tree", lambda s: any(l.strip() == caption for l in s.get("tree", [])))

        manual_case(program, captions, md_digest, manual_picture)

        quit_program(program, first, 300)
    finally:
        if first.poll() is None:
            first.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
