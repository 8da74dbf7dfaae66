#!/usr/bin/env python3
"""tarnwick-bench on bad command-line input: the system's reason in the error,
the failed exit code (2), no output folder made for an input that cannot be
read, an output folder reached through a symbolic link named before anything
is written.

Usage: bench_errors.py TARNWICK_BENCH FIXTURE_DIR
"""
import os
import subprocess
import sys
import tempfile

bench, fixtures = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def run(*args):
    p = subprocess.run([bench, *args], capture_output=True, text=True, timeout=600)
    return p.returncode, p.stdout, p.stderr


with tempfile.TemporaryDirectory(prefix="bench-errors-") as tmp:
    missing = os.path.join(tmp, "missing.img")
    unreadable = os.path.join(tmp, "folder.img")
    os.mkdir(unreadable)
    tiny = os.path.join(tmp, "tiny.img")
    with open(tiny, "wb") as f:
        f.write(b"\0" * 100)

    cases = [
        (missing, "No such file or directory"),
        (unreadable, "not a regular file"),
        (tiny, "less than one sector"),
    ]
    for image, reason in cases:
        for verb in ("analyse", "recover", "scan"):
            out = os.path.join(tmp, "out-" + verb + "-" + os.path.basename(image))
            args = [verb, image] + ([out] if verb == "recover" else [])
            code, stdout, stderr = run(*args)
            check(code == 2, f"{verb} {image}: exit {code}")
            check(reason.lower() in stderr.lower(), f"{verb} {image}: reason '{reason}' missing in: {stderr!r}")
            if verb == "recover":
                check(not os.path.exists(out), f"recover {image}: the output folder was made")

    # An output folder reached through a link is named, and the files land where it leads.
    fat = os.path.join(tmp, "fat12.img")
    packed = os.path.join(fixtures, "fat12.img.zst")
    subprocess.run(["zstd", "-q", "-d", packed, "-o", fat], check=True)
    real = os.path.join(tmp, "real")
    os.mkdir(real)
    link = os.path.join(tmp, "link")
    os.symlink(real, link)
    code, stdout, stderr = run("recover", fat, link)
    check(code in (0, 1), f"recover through a link: exit {code}: {stderr}")
    check("symbolic link" in stderr, f"recover through a link: not named: {stderr!r}")
    check(f"writing into {os.path.realpath(real)}" in stdout, f"recover through a link: target not printed: {stdout!r}")
    written = sum(len(files) for _, _, files in os.walk(real))
    check(written > 0, "recover through a link: nothing written where it leads")

if failures:
    sys.exit(1)
print("bench errors: all checks passed")
