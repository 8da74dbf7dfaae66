#!/usr/bin/env python3
"""End-to-end: a stop signal during a recovery in the window.

Makes a FAT image with mkfs.vfat and mtools (a small file and a large one of
random bytes), starts tarnwick under Xvfb, recovers the volume through the
recovery wizard with every piece written paced by the test hooks, and sends
SIGTERM (then, in a second run, SIGINT) while the large file is being
written. The program must end by itself with status 0, leave no cut file
under the large file's name, keep the small file whole, and save its
settings on the way out.
"""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_main_window import Program, fail, private_program, program_env, recovery, start_xvfb, wait_for_channel, wizard  # noqa: E402

BIG = 6 * 1024 * 1024


def make_image(work):
    image = os.path.join(work, "stop.img")
    with open(image, "wb") as f:
        f.truncate(16 * 1024 * 1024)
    subprocess.run(["mkfs.vfat", "-n", "STOPTEST", image], check=True, stdout=subprocess.DEVNULL)
    small = os.path.join(work, "a-small.txt")
    big = os.path.join(work, "z-large.bin")
    with open(small, "wb") as f:
        f.write(b"written whole before the signal\n" * 64)
    with open(big, "wb") as f:
        f.write(os.urandom(BIG))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for path in (small, big):
        subprocess.run(["mcopy", "-i", image, path, "::"], check=True, env=env)
    return image, small, big


def settings_files(binary, work):
    return [os.path.join(os.path.dirname(os.path.abspath(binary)), "Settings.ini"),
            os.path.join(work, "config", "Tarnwick", "Settings.ini")]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run_once(binary, display, image, small, big, signum):
    work = tempfile.mkdtemp(prefix="tarnwick-stop-")
    os.chmod(work, 0o700)
    out = os.path.join(work, "out")
    env = program_env(work, display)
    first = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for_channel(first, work)
        program = Program(binary, env, work, first)
        program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
        program.send("test_wizard close")
        program.wait_for("the analysis wizard closed", lambda s: not wizard(s), resend="test_wizard close")
        program.send("dsk_file " + image)

        def caption(s):
            return next((l.strip() for l in s.get("tree", []) if l.startswith("  stop.img")), None)
        state = program.wait_for("the image in the tree", caption)
        select = "test_select Disk images/" + caption(state)
        program.wait_for("the volume's files", lambda s: any(r.startswith("z-large.bin\t") for r in s.get("list", [])),
                         resend=select)
        program.send("test_recover open")
        program.wait_for("the recovery wizard", lambda s: recovery(s).get("page") == "0")
        program.send("test_recover next")
        program.wait_for("the folder page", lambda s: recovery(s).get("page") == "3" and recovery(s).get("next") == "on")
        program.send("test_recover folder " + out)
        # 48 pieces of 128 KiB at half a second each: the large file would take 24 seconds, and the
        # signal comes while it is being written (the stop ends the run at once).
        program.send("test_recover pace 500")
        program.send("test_recover next")
        def found(name):
            """The file of that name anywhere under out (the volume's folder is kept)."""
            for here, _, names in os.walk(out):
                if name in names:
                    return os.path.join(here, name)
            return None
        deadline = time.monotonic() + 600
        while not (found("z-large.bin") and os.path.getsize(found("z-large.bin")) > 0):
            if first.poll() is not None:
                fail("tarnwick ended before the signal")
            if time.monotonic() > deadline:
                fail("the large file was never started")
            time.sleep(0.02)
        state = program.dump()
        if recovery(state).get("running") != "yes" or recovery(state).get("page") != "4":
            fail("the run is not going when the signal is sent: %s" % state.get("recovery"))
        signalled = time.time()
        first.send_signal(signum)
        try:
            output, _ = first.communicate(timeout=600)
        except subprocess.TimeoutExpired:
            fail("tarnwick did not end after %s" % signal.Signals(signum).name)
        if first.returncode != 0:
            fail("tarnwick ended with %d after %s: %s" % (first.returncode, signal.Signals(signum).name,
                                                       output.decode(errors="replace")[-2000:]))
        large = found("z-large.bin")
        if large:
            fail("a cut file stays under its real name after %s: %d of %d bytes" % (
                signal.Signals(signum).name, os.path.getsize(large), BIG))
        left = sorted(name for _, _, names in os.walk(out) for name in names)
        if left != ["a-small.txt"]:
            fail("the output folder holds %r after %s" % (left, signal.Signals(signum).name))
        if digest(found("a-small.txt")) != digest(small):
            fail("the small file written before the signal differs")
        # The output folder chosen in this run reaches the settings file only when it is saved on the way out.
        saved = [p for p in settings_files(binary, work)
                 if os.path.exists(p) and os.path.getmtime(p) >= signalled - 1 and out in open(p, errors="replace").read()]
        if not saved:
            fail("the settings were not saved on the way out after %s" % signal.Signals(signum).name)
        print("ok: %s during a recovery: the run stopped, the cut file removed, the settings saved" %
              signal.Signals(signum).name)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    binary = sys.argv[1]
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    images = tempfile.mkdtemp(prefix="tarnwick-stop-img-")
    program = private_program(binary)
    xvfb, display = start_xvfb()
    try:
        image, small, big = make_image(images)
        for signum in (signal.SIGTERM, signal.SIGINT):
            run_once(program, display, image, small, big, signum)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(images, ignore_errors=True)


if __name__ == "__main__":
    main()
