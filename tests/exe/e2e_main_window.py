#!/usr/bin/env python3
"""End-to-end test of the main window under Xvfb with the real xcb platform.

Starts tarnwick, mounts the NTFS fixture from a second process ("dsk_file"),
opens the image's volume in the folder tree and checks the file list against
the fixture's manifest, deleted entries included, and recovers a folder with
deleted files through the recovery wizard, comparing every file written with
the manifest byte for byte. Then mounts an ext4 image
too, analyses the NTFS volume through the analysis wizard, sees its files in
the main window, and stops a second run halfway: the bar stays where it stopped.
Then mounts a FAT volume and goes to one of its folders with "path_" (typed in
other case): the analysis wizard opens on the unread volume first, and the path
is followed once it has read it; and, as root, attaches a loop device and waits for it in the tree.
The window's state is read
through the test hooks of the single-instance channel (TARNWICK_TEST_HOOKS=1).
"""
import atexit
import contextlib
import hashlib
import itertools
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TIMEOUT = 600  # per step, polled: sanitizer builds under a loaded machine are slow


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = pipe.readline().strip()
    if not display:
        fail("Xvfb did not start")
    return xvfb, ":" + display


def private_program(binary):
    """The program in a folder of its own beside the build's, linked, not copied:
    the settings it saves beside itself are this test's alone, whatever other
    test or instance runs the build's program meanwhile. Removed at exit."""
    here = os.path.dirname(os.path.abspath(binary))
    folder = tempfile.mkdtemp(prefix="e2e-program-", dir=os.path.dirname(here))
    atexit.register(shutil.rmtree, folder, True)
    for name in os.listdir(here):
        if name == "Settings.ini":
            continue
        source, target = os.path.join(here, name), os.path.join(folder, name)
        if name == os.path.basename(binary):
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)
        else:
            os.symlink(source, target)
    return os.path.join(folder, os.path.basename(binary))


def program_env(work, display):
    """The environment of a program under test: its own runtime and config folders under work."""
    return dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=work,
                XDG_CONFIG_HOME=os.path.join(work, "config"), HOME=work, TARNWICK_TEST_HOOKS="1", LANG="C.UTF-8",
                LSAN_OPTIONS="suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                            "lsan-system-libraries.supp"))


def wait_for_channel(first, work):
    """Waits until the first instance listens on its single-instance socket."""
    socket = os.path.join(work, "Tarnwick 3.8 FileCommand")
    deadline = time.monotonic() + TIMEOUT
    while not os.path.exists(socket):
        if first.poll() is not None:
            fail("tarnwick ended at start: " + first.stdout.read().decode(errors="replace"))
        if time.monotonic() > deadline:
            fail("the channel never appeared")
        time.sleep(0.05)


def load_manifest(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cells = line.rstrip("\n").split("\t")
            rows.append({"path": cells[0], "kind": cells[1], "size": int(cells[2]), "sha256": cells[6],
                         "deleted": cells[7] == "1"})
    return rows


# Dump files are numbered for the whole test process, so that a second Program
# in the same work folder (a restart) never takes a name the first one used.
_dump_numbers = itertools.count(1)


def quit_program(program, first, timeout=TIMEOUT):
    """Asks the first instance to quit and checks how it ended: exit 0, and no
    signal connection that Qt refused (a handler that never runs)."""
    program.send("test_quit")
    output = first.communicate(timeout=timeout)[0].decode(errors="replace")
    if first.returncode != 0:
        fail("tarnwick ended with %d:\n%s" % (first.returncode, output[-4000:]))
    refused = [l for l in output.splitlines() if "QObject::connect" in l]
    if refused:
        fail("Qt refused connections:\n" + "\n".join(refused[:20]))
    return output


class Program:
    def __init__(self, binary, env, work, first=None):
        """first, when given, is the running instance: a step that times out
        then says whether it ended or where its threads wait."""
        self.binary, self.env, self.work, self.first = binary, env, work, first

    def why_silent(self):
        if self.first is None:
            return ""
        if self.first.poll() is not None:
            output = self.first.stdout.read().decode(errors="replace") if self.first.stdout else ""
            return ": tarnwick ended with %d:\n%s" % (self.first.returncode, output[-4000:])
        if shutil.which("gdb") is None:
            return ": tarnwick is still running"
        stacks = subprocess.run(["gdb", "-p", str(self.first.pid), "-batch", "-ex", "thread apply all bt 25"],
                                capture_output=True, text=True, errors="replace", timeout=120).stdout
        return ": tarnwick is still running; its threads:\n" + stacks[-12000:]

    def send(self, text):
        started = time.monotonic()
        # The second start only hands its command over and leaves: under the
        # sanitizers its globals' registration and exit-time leak scan would
        # cost more than the command (the first instance keeps every check).
        options = ":".join(filter(None, [self.env.get("ASAN_OPTIONS", ""), "detect_leaks=0:report_globals=0"]))
        result = subprocess.run([self.binary, text], env=dict(self.env, ASAN_OPTIONS=options), timeout=TIMEOUT,
                                capture_output=True)
        if result.returncode != 0:
            fail("second start of %r ended with %d: %s" % (text, result.returncode, result.stderr))
        return time.monotonic() - started

    def dump(self):
        """The window's state, written by the program after this call: a file of
        that name left by an earlier command or run is removed first, so the
        wait below can only end on this command's answer."""
        path = os.path.join(self.work, "dump-%d-%d.txt" % (os.getpid(), next(_dump_numbers)))
        with contextlib.suppress(FileNotFoundError):
            os.remove(path)
        self.send("test_dump " + path)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                fail("no dump came back" + self.why_silent())
            time.sleep(0.05)
        sections, current = {}, None
        with open(path, encoding="utf-8") as f:
            for line in f.read().split("\n"):
                if line.startswith("[") and line.endswith("]"):
                    current = line[1:-1]
                    sections[current] = []
                elif current and line:
                    sections[current].append(line)
        return sections

    def wait_for(self, what, check, resend=None):
        """Polls the window's state until check holds. resend, when given, is
        sent again every few seconds, for a command that may come before the
        window can act on it."""
        deadline = time.monotonic() + TIMEOUT
        last_sent = time.monotonic()
        while True:
            state = self.dump()
            if check(state):
                return state
            if resend and time.monotonic() - last_sent > 5:
                self.send(resend)
                last_sent = time.monotonic()
            if time.monotonic() > deadline:
                fail("timed out waiting for %s; last state:\n%s" % (what, "\n".join(
                    "[%s]\n%s" % (k, "\n".join(v)) for k, v in state.items())))
            time.sleep(0.2)


def list_rows(state):
    return {row.split("\t")[0]: row.split("\t") for row in state.get("list", [])}


def check_folder(program, state, manifest, folder):
    rows = list_rows(state)
    prefix = folder + "/" if folder else ""
    expected = [r for r in manifest if r["path"].startswith(prefix) and "/" not in r["path"][len(prefix):]
                and r["kind"] in ("file", "dir")]
    if not expected:
        fail("manifest has nothing in " + folder)
    for r in expected:
        name = r["path"][len(prefix):]
        row = rows.get(name)
        if row is None:
            fail("%r missing from the list of %r; list:\n%s" % (name, folder, "\n".join(state.get("list", []))))
        if len(row) != 6:
            fail("%r has %d columns, not 6" % (name, len(row)))
        if r["kind"] == "dir" and row[1] != "Folder":
            fail("%r: type %r, expected Folder" % (name, row[1]))
        if r["kind"] == "file" and (not row[2].endswith("KB") or not row[1]):
            fail("%r: type %r size %r" % (name, row[1], row[2]))
        status = "Deleted" if r["deleted"] else "Existing"
        if row[3] != status:
            fail("%r: status %r, expected %r" % (name, row[3], status))
        if not row[4] or not row[5]:
            fail("%r: empty dates" % name)
    return len(expected), sum(1 for r in expected if r["deleted"])


def wizard(state):
    return dict(line.split("=", 1) for line in state.get("wizard", []) if "=" in line)


def run_wizard(program, caption, stop_at=None):
    """Opens the wizard, picks the drive, and runs a fast analysis of it."""
    program.send("test_wizard open")
    program.wait_for("the wizard", lambda s: wizard(s).get("page") == "0")
    program.send("test_wizard next")
    state = program.wait_for("the drive page", lambda s: wizard(s).get("page") == "1")
    program.send("test_wizard pick " + caption)
    program.send("test_wizard next")
    program.wait_for("the type page", lambda s: wizard(s).get("page") == "2" and wizard(s).get("next") == "on")
    if stop_at is not None:
        program.send("test_wizard stopat %g" % stop_at)
    program.send("test_wizard next")
    result = program.wait_for("the result page", lambda s: wizard(s).get("page") == "4")
    return state, result


def check_wizard(program, work, ntfs_caption, manifest):
    ext4 = os.path.join(work, "ext4-empty.img")
    with open(ext4, "wb") as f:
        f.truncate(8 * 1024 * 1024)
    subprocess.run(["mkfs.ext4", "-q", "-F", ext4], check=True, stdout=subprocess.DEVNULL)
    program.send("dsk_file " + ext4)
    program.wait_for("the ext4 image", lambda s: any(l.startswith("  ext4-empty.img") for l in s.get("tree", [])))
    program.send("test_select My Computer")
    program.wait_for("the drive list", lambda s: "$dollar.txt" not in list_rows(s), resend="test_select My Computer")

    drive_page, result = run_wizard(program, ntfs_caption)
    drives = [line.split("=", 1)[1] for line in drive_page["wizard"] if line.startswith("drive=")]
    if ntfs_caption not in drives or not any(d.startswith("ext4-empty.img") for d in drives):
        fail("the wizard's drive page lists %r" % drives)
    if wizard(result).get("bar") != "100":
        fail("a completed run ends with the bar at %r" % wizard(result).get("bar"))
    program.send("test_wizard next")
    state = program.wait_for("the wizard's files in the main window", lambda s: not wizard(s) and "$dollar.txt" in list_rows(s))
    check_folder(program, state, manifest, "")

    _, result = run_wizard(program, ntfs_caption, stop_at=0.5)
    bar, percent = wizard(result).get("bar"), wizard(result).get("percent")
    if not bar or not 50 <= int(bar) < 100 or percent != bar + "%":
        fail("a run stopped halfway shows bar %r, %r" % (bar, percent))
    program.send("test_wizard next")
    program.wait_for("the wizard closed", lambda s: not wizard(s))
    print("ok: the wizard analysed %s and stopped a run at %s%%" % (ntfs_caption, bar))


def recovery(state):
    return dict(line.split("=", 1) for line in state.get("recovery", []) if "=" in line)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def check_recovery(program, work, manifest, folder, select):
    """Recovers the folder selected by select through the recovery wizard and
    compares every file written with the manifest, byte for byte."""
    out = os.path.join(work, "recovered")
    # The analysis wizard shown at start-up goes first: one wizard at a time.
    program.send("test_wizard close")
    program.wait_for("the analysis wizard closed", lambda s: not wizard(s), resend="test_wizard close")
    program.send(select)
    program.wait_for("the folder to recover", lambda s: "gone.txt" in list_rows(s), resend=select)
    program.send("test_recover open")
    state = program.wait_for("the recovery wizard", lambda s: recovery(s).get("page") == "0")
    if recovery(state).get("sender") != "1":
        fail("the recovery started from %r, not from the folder tree" % recovery(state))
    program.send("test_recover next")
    program.wait_for("the folder page", lambda s: recovery(s).get("page") == "3" and recovery(s).get("next") == "on")
    program.send("test_recover folder " + out)
    program.send("test_recover next")
    state = program.wait_for("the result page", lambda s: recovery(s).get("page") == "1")
    result = recovery(state)
    prefix = folder + "/"
    expected = {r["path"][len(prefix):]: r for r in manifest if r["path"].startswith(prefix) and r["kind"] == "file"}
    if result.get("succeeded") != "yes" or result.get("failed") != "0" or result.get("incomplete") != "0":
        fail("the recovery did not succeed: %s" % "\n".join(state["recovery"]))
    if int(result.get("written", -1)) != len(expected) or int(result.get("counted", -1)) != len(expected):
        fail("%s files counted and %s written, the manifest has %d" % (
            result.get("counted"), result.get("written"), len(expected)))
    found = {}
    top = os.path.join(out, folder)
    for here, _, names in os.walk(top):
        for name in names:
            path = os.path.join(here, name)
            found[os.path.relpath(path, top)] = path
    if set(found) != set(expected):
        fail("recovered %s, expected %s" % (sorted(found), sorted(expected)))
    for name, row in expected.items():
        if os.path.getsize(found[name]) != row["size"] or sha256(found[name]) != row["sha256"]:
            fail("%s differs from the manifest" % name)
    deleted = sum(1 for r in expected.values() if r["deleted"])
    program.send("test_recover next")
    program.wait_for("the recovery wizard closed", lambda s: not recovery(s))
    print("ok: the recovery wizard wrote %d files of %s (%d deleted), byte for byte" % (len(expected), folder, deleted))


def actions(state):
    """name -> (enabled, visible) of the main window's commands."""
    result = {}
    for line in state.get("actions", []):
        name, _, flags = line.partition("=")
        enabled, _, visible = flags.partition(",")
        result[name] = (enabled == "1", visible == "1")
    return result


def recovery_list(state):
    return dict(line.split("=", 1) for line in state.get("recoverylist", []) if "=" in line)


def list_view(state):
    return dict(line.split("=", 1) for line in state.get("listview", []) if "=" in line and not line.startswith("group="))


def list_groups(state):
    return [line[len("group="):] for line in state.get("listview", []) if line.startswith("group=")]


def check_commands(program, caption, docs_files):
    """The tree popup's Recover takes the folder whatever the list selects; the
    recovery list's Add, Recover, Menu and close buttons; Recover is off on
    "My Computer" with nothing to recover."""
    gone = "test_select Disk images/%s/docs/gone.txt" % caption
    program.send(gone)
    program.wait_for("gone.txt chosen in docs", lambda s: any(
        l.startswith("gone.txt\t") for l in s.get("status", [])) or any(
        l.strip() == "gone.txt" for l in s.get("status", [])), resend=gone)
    state = program.dump()
    if actions(state).get("actFoldersRecovery") != (True, True):
        fail("the tree popup's Recover is %r on docs" % (actions(state).get("actFoldersRecovery"),))
    program.send("test_action actFoldersRecovery")
    state = program.wait_for("the recovery wizard from the tree popup", lambda s: recovery(s).get("page") == "0")
    if recovery(state).get("sender") != "1":
        fail("the tree popup's Recover started with %r, not the folder" % recovery(state))
    program.send("test_recover close")
    program.wait_for("the recovery wizard closed", lambda s: not recovery(s))

    program.send("test_action actAddToRecoveryList")
    state = program.wait_for("gone.txt in the recovery list", lambda s: recovery_list(s).get("rows") == "1")
    rl = recovery_list(state)
    if rl.get("shown") != "1" or not rl.get("recover", "").startswith("1,"):
        fail("the recovery list after Add: %r" % rl)
    menu = rl.get("menu", "").split("|")
    for wanted in ("Preview", "Hex viewer", "Properties", "Delete", "Clear list"):
        if wanted not in menu:
            fail("the recovery list's menu lacks %r: %r" % (wanted, menu))
    # Select all (Ctrl+A) selects in the list that has the focus.
    program.send("test_focus recoverylist")
    program.send("test_action actSelectAll")
    state = program.wait_for("all of the recovery list selected", lambda s: recovery_list(s).get("selected") == "1")
    if list_view(state).get("selected") != "1":
        fail("select all in the recovery list changed the file list's selection: %r" % list_view(state))
    program.send("test_focus filelist")
    program.send("test_action actSelectAll")
    rows = len(state.get("list", []))
    state = program.wait_for("all of the file list selected", lambda s: list_view(s).get("selected") == str(rows))
    if recovery_list(state).get("selected") != "1":
        fail("select all in the file list changed the recovery list's selection: %r" % recovery_list(state))
    program.send("test_recoverylist recover")
    state = program.wait_for("the recovery wizard from the list", lambda s: recovery(s).get("page") == "0")
    if recovery(state).get("sender") != "2":
        fail("the list's Recover started with %r, not the recovery list" % recovery(state))
    program.send("test_recover close")
    program.wait_for("the recovery wizard closed", lambda s: not recovery(s))
    program.send("test_recoverylist close")
    state = program.wait_for("the recovery list hidden", lambda s: recovery_list(s).get("shown") == "0")
    if actions(state).get("actRecoveryFromList", (False, True))[1]:
        fail("recover-from-list is still offered with the list hidden")

    program.send("test_select My Computer")
    state = program.wait_for("the drive list", lambda s: "gone.txt" not in list_rows(s) and any(
        r.startswith(caption + "\t") for r in s.get("list", [])), resend="test_select My Computer")
    if actions(state).get("actRecovery", (True, True))[0]:
        fail("Recover is enabled on My Computer with nothing to recover")
    # The drive list's groups in every view but the list: a header per kind of drive.
    for style in ("4", "0", "2", "1"):
        program.send("test_view " + style)
        state = program.wait_for("view %s of the drives" % style, lambda s: list_view(s).get("style") == style)
        groups = list_groups(state)
        mounted = [g for g in groups if caption in g.split(": ", 1)[-1].split("|")]
        if len(mounted) != 1 or not mounted[0].startswith("Disk images ("):
            fail("the drive list in view %s has the groups %r" % (style, groups))
    program.send("test_view 3")
    state = program.wait_for("the list view of the drives", lambda s: list_view(s).get("style") == "3")
    if list_groups(state):
        fail("the list view shows group headers: %r" % list_groups(state))
    program.send("test_view 4")
    print("ok: the tree popup's Recover took docs, the recovery list's buttons ran, Recover is off on My Computer")


def check_unmount(program, caption):
    """Unmount from the image bar closes the mounted image after the question."""
    state = program.dump()
    bars = dict(line.split("=", 1) for line in state.get("toolbars", []))
    if "actCreateImage,actMountImage,actUnmountImage" not in bars.get("tbImage", ""):
        fail("the image bar holds %r" % bars.get("tbImage"))
    select = "test_select Disk images/" + caption
    program.send(select)
    program.wait_for("the image's volume", lambda s: actions(s).get("actUnmountImage", (False,))[0], resend=select)
    program.send("test_action actUnmountImage")
    program.wait_for("the question before unmounting", lambda s: any(caption in l for l in s.get("message", [])))
    program.send("test_msgbox ok")
    program.wait_for("the image gone from the tree", lambda s: not any(
        l.strip() == caption for l in s.get("tree", [])))
    print("ok: Unmount closed " + caption)


def preview(state):
    return dict(l.split("=", 1) for l in state.get("preview", []) if "=" in l)


@contextlib.contextmanager
def program_with_image(binary, image_zst, name, close_wizard=False):
    """Xvfb and a first instance in a work folder of their own, with the image
    NAME (unpacked from image_zst) mounted: yields (program, work, image path,
    the image's caption in the tree); ends both and removes the folder after."""
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    binary = private_program(binary)
    work = tempfile.mkdtemp(prefix="tarnwick-e2e-")
    os.chmod(work, 0o700)
    image = os.path.join(work, name)
    subprocess.run(["zstd", "-dqf", image_zst, "-o", image], check=True)
    xvfb, display = start_xvfb()
    env = program_env(work, display)
    first = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for_channel(first, work)
        program = Program(binary, env, work, first)
        program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
        if close_wizard:
            program.send("test_wizard close")
            program.wait_for("no wizard", lambda s: not wizard(s), resend="test_wizard close")
        program.send("dsk_file " + image)
        state = program.wait_for("the image in the tree", lambda s: any(
            l.startswith("  " + name) for l in s.get("tree", [])))
        yield program, work, image, next(l.strip() for l in state["tree"] if l.startswith("  " + name))
    finally:
        first.terminate()
        try:
            first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            first.kill()
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)


def check_preview(program, work, image_zst):
    """Selects a JPEG, a text file and a web page of an NTFS image: the panel shows
    the picture at its size, the text in its encoding, the page without its pictures."""
    image = os.path.join(work, "ntfs-preview.img")
    subprocess.run(["zstd", "-dqf", image_zst, "-o", image], check=True)
    program.send("dsk_file " + image)
    state = program.wait_for("the preview image in the tree", lambda s: any(
        l.startswith("  ntfs-preview.img") for l in s.get("tree", [])))
    caption = next(l.strip() for l in state["tree"] if l.startswith("  ntfs-preview.img"))
    select = "test_select Disk images/%s/photos/photo.jpg" % caption
    program.send(select)
    state = program.wait_for("the photo in the preview", lambda s: preview(s).get("file") == "photo.jpg"
                             and preview(s).get("viewer") == "picture", resend=select)
    shown = preview(state)
    if (shown.get("width"), shown.get("height")) != ("640", "480"):
        fail("the preview shows the photo at %sx%s, not 640x480" % (shown.get("width"), shown.get("height")))
    state = program.wait_for("the picture size in the status bar",
                             lambda s: any("640 x 480" in l for l in s.get("status", [])))
    select = "test_select Disk images/%s/photos/notes.txt" % caption
    program.send(select)
    state = program.wait_for("the text file in the text viewer", lambda s: preview(s).get("file") == "notes.txt"
                             and preview(s).get("viewer") == "text", resend=select)
    shown = preview(state)
    wanted = "A few lines of text, caf\u00e9 cr\u00e8me. The second"
    if shown.get("encoding") != "ANSI" or not shown.get("first", "").startswith(wanted):
        fail("notes.txt is not shown as its Windows-1252 text: %s" % state["preview"])
    # The page points at 127.0.0.1:9: a listener there must see no connection.
    listener = socket.socket()
    try:
        listener.bind(("127.0.0.1", 9))
        listener.listen(8)
        listener.setblocking(False)
    except OSError:
        listener.close()
        listener = None
        print("skipped: port 9 cannot be listened on; the refusals are still checked")
    select = "test_select Disk images/%s/photos/page.html" % caption
    program.send(select)
    state = program.wait_for("the web page in the HTML viewer", lambda s: preview(s).get("file") == "page.html"
                             and preview(s).get("viewer") == "html", resend=select)
    shown = preview(state)
    if shown.get("title") != "Holiday page" or not shown.get("first", "").startswith("Pictures of the trip"):
        fail("page.html is not shown as its page: %s" % state["preview"])
    if int(shown.get("refused", "0")) < 3:
        fail("page.html's pictures and style sheet were not refused: %s" % state["preview"])
    if listener:
        time.sleep(0.5)
        try:
            listener.accept()
            fail("the web page's preview connected to the loopback server")
        except BlockingIOError:
            pass
        finally:
            listener.close()
    print("ok: the preview showed photo.jpg as a 640x480 picture, notes.txt as Windows-1252 text and "
          "page.html without loading its %s resources" % shown["refused"])


def check_start_from_archive(binary, env, work, program, image):
    """A second start from inside a ZIP archive (no language folder beside
    it) is refused before it hands its command to the running instance."""
    folder = os.path.join(work, "download.zip")
    os.makedirs(folder)
    copy = os.path.join(folder, "tarnwick")
    try:
        os.link(binary, copy)
    except OSError:
        shutil.copy2(binary, copy)
    second = subprocess.Popen([copy, "dsk_file " + image], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        second.wait(timeout=20)
    except subprocess.TimeoutExpired:
        second.kill()  # still showing its message
        second.wait()
    time.sleep(2)
    if any(os.path.basename(image) in l for l in program.dump().get("tree", [])):
        fail("a start from inside an archive handed its command to the running instance")
    os.unlink(copy)
    print("ok: a start from inside an archive was refused before forwarding")


def layout(state):
    return dict(l.split("=", 1) for l in state.get("layout", []) if "=" in l)


def check_first_layout(program):
    """The first layout leaves the file list a third of the window at least,
    and Help opens the main window's page in the help window."""
    state = program.wait_for("the panels laid out", lambda s: int(layout(s).get("list", "0")) > 0)
    sizes = layout(state)
    width = int(sizes["window"].split("x")[0])
    if int(sizes["list"]) * 3 < width - 3:
        fail("the file list is %s px of a %d px window: %s" % (sizes["list"], width, sizes))
    program.send("test_action actHelp")
    state = program.wait_for("the help window", lambda s: any(l.startswith("page=") for l in s.get("help", [])))
    if "page=main_about.html" not in state["help"]:
        fail("Help opened %s" % state["help"])
    program.send("test_help close")
    program.wait_for("the help window closed", lambda s: not s.get("help"))
    print("ok: the list is %s of %d px; Help shows %s" % (sizes["list"], width, state["help"]))


def main():
    binary, image_zst, manifest_path, fat_zst = sys.argv[1:5]
    binary = private_program(binary)
    preview_zst = sys.argv[5] if len(sys.argv) > 5 else None
    if shutil.which("Xvfb") is None:
        fail("Xvfb is not installed (tools/install-deps)")
    work = tempfile.mkdtemp(prefix="tarnwick-e2e-")
    os.chmod(work, 0o700)
    image = os.path.join(work, "ntfs-basic.img")
    subprocess.run(["zstd", "-dqf", image_zst, "-o", image], check=True)
    fat_image = os.path.join(work, "paths-fat.img")
    subprocess.run(["zstd", "-dqf", fat_zst, "-o", fat_image], check=True)
    loop = None
    xvfb, display = start_xvfb()
    env = program_env(work, display)
    first = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for_channel(first, work)
        program = Program(binary, env, work, first)
        state = program.wait_for("the main window", lambda s: any(l.strip() == "My Computer" for l in s.get("tree", [])))
        if actions(state).get("actWhere", (True, True))[1]:
            fail("Where are my files? is offered before any analysis")
        check_first_layout(program)

        took = program.send("dsk_file " + image)
        # A second start that opened a window would not end by itself; the bound
        # is loose because sanitizer builds under a parallel run start slowly.
        if took > 60:
            fail("the second start took %.1f s" % took)
        # The image reaches the tree, then the drive list shows it; other
        # drives of the machine may come and go meanwhile.
        def image_caption(s):
            return next((l.strip() for l in s.get("tree", []) if l.startswith("  ntfs-basic.img")), None)
        state = program.wait_for("the image in the tree and among the drives", lambda s: image_caption(s) and any(
            r.startswith(image_caption(s) + "\t") for r in s.get("list", [])), resend="test_select Disk images")
        caption = image_caption(state)

        program.send("test_select Disk images/" + caption)
        manifest = load_manifest(manifest_path)
        state = program.wait_for("the volume's files", lambda s: "$dollar.txt" in list_rows(s),
                                 resend="test_select Disk images/" + caption)
        top, _ = check_folder(program, state, manifest, "")
        program.wait_for("Where are my files? after the analysis", lambda s: actions(s).get("actWhere", (False, False))[1])
        if not any(l.strip() == "docs" for l in state["tree"]):
            fail("the volume's folders are not in the tree")

        program.send("test_select Disk images/%s/docs" % caption)
        state = program.wait_for("docs", lambda s: "gone.txt" in list_rows(s), resend="test_select Disk images/%s/docs" % caption)
        count, deleted = check_folder(program, state, manifest, "docs")
        if deleted < 2:
            fail("deleted files of docs not listed")
        print("ok: %d entries at the top, %d in docs (%d deleted)" % (top, count, deleted))
        check_recovery(program, work, manifest, "docs", "test_select Disk images/%s/docs" % caption)
        check_commands(program, caption, count)

        # The hex viewer on the volume: sector 0, its boot sector's row chosen.
        program.send("test_select Disk images/" + caption)
        program.wait_for("the volume", lambda s: "$dollar.txt" in list_rows(s), resend="test_select Disk images/" + caption)
        program.send("test_hex open")
        state = program.wait_for("the hex viewer", lambda s: "hex" in s)
        if "offset=0" not in state["hex"] or not any(l == "area=Boot sector/Main" for l in state["hex"]):
            fail("the hex viewer did not open on the boot sector: %s" % state["hex"])
        program.send("test_hex close")
        program.wait_for("the hex viewer closed", lambda s: "hex" not in s)
        print("ok: the hex viewer showed sector 0 with its boot-sector row chosen")

        if preview_zst:
            check_preview(program, work, preview_zst)

        check_wizard(program, work, caption, manifest)

        check_start_from_archive(binary, env, work, program, fat_image)

        # A second image, then a folder of it named by "path_" in other case.
        program.send("dsk_file " + fat_image)
        state = program.wait_for("the FAT image in the tree", lambda s: any(
            l.startswith("  paths-fat.img") for l in s.get("tree", [])))
        fat_caption = next(l.strip() for l in state["tree"] if l.startswith("  paths-fat.img"))
        program.send("path_%s/docs/REPORTS/2024/" % fat_caption)
        # The image was never read: the analysis wizard opens on it, then the path is followed.
        state = program.wait_for("the wizard on the unread image", lambda s: wizard(s).get("page") == "2" and wizard(
            s).get("next") == "on")
        if wizard(state).get("target") != fat_caption:
            fail("the wizard opened on %r, not on the unread image" % wizard(state).get("target"))
        program.send("test_wizard next")
        program.wait_for("the image analysed", lambda s: wizard(s).get("page") == "4")
        program.send("test_wizard next")
        wanted = "%s/Docs/Reports/2024" % fat_caption
        program.wait_for("the folder named by path_", lambda s: s.get("address") == [wanted],
                         resend="path_%s/docs/REPORTS/2024/" % fat_caption)
        print("ok: path_ selected " + wanted)

        # Device arrival: a loop device attached while the program runs, then
        # detached. The folder shown and the file selected in it stay as they are.
        if os.geteuid() == 0 and shutil.which("losetup"):
            def top_level(s):
                return {l.strip() for l in s.get("tree", []) if l.startswith("  ") and not l.startswith("    ")}

            def where(s):
                return s.get("address"), dict(l.split("=", 1) for l in s.get("listview", []) if "=" in l).get("selection")
            select = "test_select Disk images/%s/Docs/Reports/2024/report.txt" % fat_caption
            program.send(select)
            # The list may still be filled from the analysis when it comes: sent again meanwhile.
            state = program.wait_for("report.txt selected", lambda s: where(s) == ([wanted], "report.txt"), resend=select)
            # Drives of the machine may go meanwhile: a new entry is looked for, not a count.
            before = top_level(state)
            copy = os.path.join(work, "loop.img")
            shutil.copyfile(fat_image, copy)
            loop = subprocess.run(["losetup", "-r", "-f", "--show", copy], capture_output=True, text=True)
            if loop.returncode != 0:
                print("skipped: losetup failed: " + loop.stderr.strip())
                loop = None
            else:
                loop = loop.stdout.strip()
                # A dump may come while the list is filled again after the
                # change: the state is read once the tree and list have settled.
                stayed = ([wanted], "report.txt")
                state = program.wait_for("the loop device in the tree, report.txt still selected",
                                         lambda s: top_level(s) - before and where(s) == stayed)
                arrived = top_level(state) - before
                subprocess.run(["losetup", "-d", loop], check=True)
                loop = None
                program.wait_for("the loop device gone from the tree, report.txt still selected",
                                 lambda s: not (top_level(s) & arrived) and where(s) == stayed)
                print("ok: %s appeared in the tree and left it; %s/report.txt stayed selected" % (arrived, wanted))
        else:
            print("skipped: attaching a loop device needs root")

        check_unmount(program, fat_caption)
        quit_program(program, first)
    finally:
        if loop:
            subprocess.run(["losetup", "-d", loop], check=False)
        if first.poll() is None:
            first.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
