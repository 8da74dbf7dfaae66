#!/usr/bin/env python3
"""tarnwick-bench recover on what happens to the target: streams the target
cannot keep are named on "skipped:" lines (or written as name:stream files
when asked); replacing a ZIP archive leaves a numbered file that is not one of
its volumes; SIGTERM or SIGINT during a run ends it with its summary and
leaves no file cut short.

Usage: recover_output_test.py TARNWICK_BENCH FIXTURE_DIR
"""
import hashlib
import os
import signal
import subprocess
import sys
import tempfile

bench, fixtures = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def manifest(name):
    rows = {}
    with open(os.path.join(fixtures, name)) as f:
        for line in f:
            if line.startswith("#"):
                continue
            path, kind, size, _c, _m, _a, digest, *_ = line.rstrip("\n").split("\t")
            rows[path] = (kind, int(size), digest)
    return rows


def summary(stdout):
    lines = [l for l in stdout.splitlines() if l.startswith("summary:")]
    return dict(f.split("=", 1) for f in lines[-1].split()[1:] if "=" in f) if lines else None


def files_below(folder):
    result = set()
    for root, _dirs, names in os.walk(folder):
        for n in names:
            result.add(os.path.relpath(os.path.join(root, n), folder))
    return result


rows = manifest("ntfs-data.manifest.tsv")
files = {p for p, (kind, _s, _d) in rows.items() if kind == "file"}
streams = {p for p, (kind, _s, _d) in rows.items() if kind == "stream"}

with tempfile.TemporaryDirectory(prefix="bench-recover-out-") as tmp:
    image = os.path.join(tmp, "ntfs-data.img")
    subprocess.run(["zstd", "-dqf", os.path.join(fixtures, "ntfs-data.img.zst"), "-o", image], check=True)

    # Streams: named one by one where the target keeps none, or written beside their file when asked.
    out = os.path.join(tmp, "plain")
    p = subprocess.run([bench, "recover", image, out], capture_output=True, text=True, timeout=600)
    check(p.returncode == 0, f"recover: exit {p.returncode}: {p.stderr}")
    skipped = {l.split(": ")[1] for l in p.stderr.splitlines() if l.startswith("skipped: ")}
    check(skipped == {os.path.join(out, s) for s in streams}, f"skipped lines {skipped} for streams {streams}")
    check(f"streams-not-saved={len(streams)}" in p.stdout, "the count of streams not saved")
    check(files_below(out) == files, f"files written: {files_below(out) ^ files}")
    out = os.path.join(tmp, "as-files")
    p = subprocess.run([bench, "recover", image, out, "--streams-as-files"], capture_output=True, text=True,
                       timeout=600)
    check(p.returncode == 0 and "skipped:" not in p.stderr, f"--streams-as-files: {p.stderr}")
    for s in streams:
        target = os.path.join(out, s)
        check(os.path.exists(target) and sha256(target) == rows[s][2], f"stream {s} written as a file, byte-exact")

    # A ZIP archive replaced: the user's x.zip.004 beside the single x.zip stays.
    folder = os.path.join(tmp, "zip")
    os.mkdir(folder)
    for name, text in (("x.zip", b"old archive"), ("x.zip.004", b"keep me")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text)
    p = subprocess.run([bench, "recover", image, "--zip", os.path.join(folder, "x.zip")], capture_output=True,
                       text=True, timeout=600)
    check(p.returncode == 0, f"--zip: exit {p.returncode}: {p.stderr}")
    with open(os.path.join(folder, "x.zip.004"), "rb") as f:
        check(f.read() == b"keep me", "x.zip.004 beside the replaced archive is kept")
    with open(os.path.join(folder, "x.zip"), "rb") as f:
        check(f.read(4) == b"PK\x03\x04", "x.zip is the new archive")

    # A signal once the writing has begun: whenever it lands, the summary is
    # printed, and every file on the target is whole; a stopped run names the
    # file it removed and says stopped=yes.
    for sig in (signal.SIGTERM, signal.SIGINT):
        out = os.path.join(tmp, "signal-" + sig.name)
        proc = subprocess.Popen([bench, "recover", image, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        seen = []
        for line in proc.stdout:
            seen.append(line)
            if line.startswith("recover: writing into"):
                proc.send_signal(sig)
                break
        rest, err = proc.communicate(timeout=600)
        stdout = "".join(seen) + rest
        s = summary(stdout)
        check(s is not None, f"{sig.name}: a summary is printed: {stdout!r} {err!r}")
        if s is None:
            continue
        on_disk = files_below(out) if os.path.isdir(out) else set()
        for path in on_disk:
            check(path in files and sha256(os.path.join(out, path)) == rows[path][2],
                  f"{sig.name}: {path} on the target is whole")
        failed = {l.split(": ")[1] for l in err.splitlines() if l.startswith("failed: ")}
        for path in failed:
            check(not os.path.exists(path), f"{sig.name}: {path} named as not written is not left")
        if s["stopped"] == "yes":
            check(proc.returncode == 1, f"{sig.name}: a stopped run does not exit 0")
            check(len(on_disk) < len(files), f"{sig.name}: stopped before the end")
        else:
            check(on_disk == files, f"{sig.name}: a run the signal missed wrote every file")

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
print("recover output: all checks passed")
