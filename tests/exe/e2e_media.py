#!/usr/bin/env python3
"""End-to-end test of the audio and video preview under Xvfb.

Mounts a FAT volume holding media files made by ffmpeg, selects a WAV, an MP3
and an OGG (a sine of 3 minutes 25 seconds) and an MP4 (a 32x32 test pattern of
1 hour 2 minutes) and reads back from the preview panel their durations and,
for the film, a first picture that is not blank; each sound file shows its
time running on the player's strip while it plays; the window's keys play, pause and seek the
film while its picture has the focus; a cut MP4 opens without harm. No sound device
is needed: the player times its sound and drops it where there is none.

Then mounts a FAT volume holding a FAT image, t.fat (tools/fixtures/
make-disk-container-fixtures.sh), which the preview lists as an archive:
Enter and Backspace, pressed in the window while its list has the focus,
open its folders two deep and go back up.

Arguments: tarnwick, the FAT image of the media and the one holding t.fat (.zst).
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import Program, fail, private_program, program_env, quit_program, start_xvfb, wait_for_channel, wizard  # noqa: E402

TIMEOUT = 600  # per step, polled


def preview(state):
    return dict(l.split("=", 1) for l in state.get("preview", []) if "=" in l)


def check_media(program, caption, name, duration, picture):
    select = "test_select Disk images/%s/media/%s" % (caption, name)
    program.send(select)
    state = program.wait_for("%s in the media viewer" % name, lambda s: preview(s).get("file") == name
                             and preview(s).get("viewer") == "media" and preview(s).get("duration"), resend=select)
    shown = preview(state)
    if shown["duration"] != duration or shown.get("time") != "00:00 / " + duration:
        fail("%s: duration %r, time %r; expected %s" % (name, shown["duration"], shown.get("time"), duration))
    if shown.get("media.shown") != shown["time"]:
        fail("%s: the player's strip shows %r, not %r" % (name, shown.get("media.shown"), shown["time"]))
    frame = shown.get("frame", "none")
    if picture:
        parts = frame.split()
        if len(parts) != 3 or parts[0] != "32x32" or int(parts[2]) < 5:
            fail("%s: the first picture is %r, not a 32x32 test pattern" % (name, frame))
    elif frame != "none":
        fail("%s: a sound file shows a picture %r" % (name, frame))
    print("ok: %s shows %s%s" % (name, shown["time"], ", first picture " + frame if picture else ""))


def check_running_time(program, name, duration):
    """Space plays the sound file: the strip's time runs past 00:00 and keeps
    the duration; Space pauses it again."""
    program.send("test_preview focus")
    program.wait_for("%s focused" % name, lambda s: preview(s).get("focused") == "1", resend="test_preview focus")
    program.send("test_preview key Space")

    def running(p):
        shown = p.get("media.shown", "")
        return p.get("state") == "play" and shown.endswith(" / " + duration) and not shown.startswith("00:00 ")
    shown = preview(program.wait_for("%s's time running" % name, lambda s: running(preview(s))))
    if shown.get("time") != shown["media.shown"]:
        fail("%s: the player's time %r, the strip's %r" % (name, shown.get("time"), shown["media.shown"]))
    program.send("test_preview key Space")
    program.wait_for("%s paused" % name, lambda s: preview(s).get("state") == "pause")
    print("ok: %s plays, its time runs: %s" % (name, shown["media.shown"]))


def check_keys(program):
    """Keys of the main window reach the player while its picture has the focus:
    Space and Ctrl+P play and pause (the window's own Ctrl+P, Find partitions,
    gives way and the focus stays), Right moves the position bar."""
    program.send("test_preview focus")
    program.wait_for("the video focused", lambda s: preview(s).get("focused") == "1", resend="test_preview focus")

    def key(name, what, test):
        program.send("test_preview key " + name)
        return preview(program.wait_for(what, lambda s: test(preview(s))))

    key("Space", "Space plays", lambda p: p.get("state") == "play")
    shown = key("Ctrl+P", "Ctrl+P pauses", lambda p: p.get("state") == "pause")
    if shown.get("focused") != "1":
        fail("after Ctrl+P the player lost the focus (a window of the main window's Ctrl+P?)")
    before = int(shown["seek"].split()[0])
    shown = key("Right", "Right moves the bar", lambda p: int(p.get("seek", "0").split()[0]) >= before + 40)
    print("ok: Space, Ctrl+P and Right reach the player (seek %d -> %s)" % (before, shown["seek"]))


def check_archive_keys(program, work, image_zst):
    image = os.path.join(work, "fat-in-volume.img")
    subprocess.run(["zstd", "-dqf", image_zst, "-o", image], check=True)
    program.send("dsk_file " + image)
    state = program.wait_for("the outer volume in the tree", lambda s: any(
        l.startswith("  fat-in-volume.img") for l in s.get("tree", [])))
    caption = next(l.strip() for l in state["tree"] if l.startswith("  fat-in-volume.img"))
    select = "test_select Disk images/%s/t.fat" % caption
    program.send(select)
    program.wait_for("t.fat listed", lambda s: preview(s).get("file") == "t.fat"
                     and preview(s).get("archive.items") == "docs|data.bin (5 KB)|top.txt (1 KB)", resend=select)
    program.send("test_preview focus")
    program.wait_for("the archive's list focused", lambda s: preview(s).get("focused") == "1",
                     resend="test_preview focus")

    def key(name, folder, items):
        program.send("test_preview key " + name)
        program.wait_for("%s shows %s" % (name, folder), lambda s: preview(s).get("archive.folder") == folder
                         and preview(s).get("archive.items") == items)

    # The focus put the list's cursor on its first row, docs; in docs Right
    # goes to "..", then to sub.
    key("Return", "docs", "..|sub|Readme.md (2 KB)")
    program.send("test_preview key Right")
    program.send("test_preview key Right")
    key("Return", "sub", "..|deep.txt (0 KB)")
    key("Backspace", "docs", "..|sub|Readme.md (2 KB)")
    key("Backspace", "/", "docs|data.bin (5 KB)|top.txt (1 KB)")
    print("ok: Enter and Backspace open t.fat's folders two deep and go back")


def main():
    binary, image_zst, outer_zst = sys.argv[1:4]
    binary = private_program(binary)
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    work = tempfile.mkdtemp(prefix="tarnwick-e2e-media-")
    os.chmod(work, 0o700)
    image = os.path.join(work, "media-preview.img")
    subprocess.run(["zstd", "-dqf", image_zst, "-o", image], check=True)
    xvfb, display = start_xvfb()
    env = program_env(work, display)
    first = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for_channel(first, work)
        program = Program(binary, env, work, first)
        program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
        program.send("test_wizard close")
        program.wait_for("no wizard", lambda s: not wizard(s), resend="test_wizard close")
        program.send("dsk_file " + image)
        state = program.wait_for("the media image in the tree", lambda s: any(
            l.startswith("  media-preview.img") for l in s.get("tree", [])))
        caption = next(l.strip() for l in state["tree"] if l.startswith("  media-preview.img"))

        for name in ("sine.wav", "sine.mp3", "sine.ogg"):
            check_media(program, caption, name, "03:25", False)
            check_running_time(program, name, "03:25")
        check_media(program, caption, "pattern.mp4", "01:02:00", True)
        check_keys(program)
        # A file cut in half still opens on what it holds; the program lives on.
        select = "test_select Disk images/%s/media/truncated.mp4" % caption
        program.send(select)
        program.wait_for("the cut file previewed", lambda s: preview(s).get("file") == "truncated.mp4"
                         and preview(s).get("viewer") in ("media", "icon"), resend=select)
        print("ok: the cut mp4 was previewed without harm")
        check_archive_keys(program, work, outer_zst)

        quit_program(program, first)
    finally:
        if first.poll() is None:
            first.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
