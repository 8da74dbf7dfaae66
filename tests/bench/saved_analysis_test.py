#!/usr/bin/env python3
"""tarnwick-bench on a saved analysis: for each file system, a fixture is
analysed and saved (`analyse --save`), then recovered by a fresh process from
the saved file alone (`recover --load`), and the files written must be the
same names and bytes as those `recover IMAGE` writes without the save.

Usage: saved_analysis_test.py BENCH FIXTURES [NAME...]
"""

import os
import re
import subprocess
import sys
import tempfile

# One fixture per file system: (name, fixture without .zst, file system the
# bench prints). The ReiserFS fixture holds only its root folder (no driver is
# at hand to fill one): its case checks the layout and an empty recovery.
EMPTY = {"reiserfs"}
CASES = [
    ("fat", "fat32-deleted.img", "fat32"),
    ("exfat", "exfat-deleted.img", "exfat"),
    ("ntfs", "ntfs-data.img", "ntfs"),
    ("refs", "refs3.img", "refs"),
    ("apfs", "apfs.img", "apfs"),
    ("hfs", "hfs.img", "hfs+"),
    ("ext", "ext4-reuse.img", "ext4"),
    ("xfs", "xfs5.img", "xfs"),
    ("btrfs", "btrfs.img", "btrfs"),
    ("reiserfs", "reiserfs.img", "reiserfs"),
    ("ufs", "ufs2.img", "ufs2"),
    ("hikvision", "hikvision.img", "hikvisionfs"),
]


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")


def tree(folder):
    """Every file and folder under folder: relative path -> its bytes (None for a folder)."""
    out = {}
    for root, dirs, names in os.walk(folder):
        for name in dirs:
            out[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


def summary(stdout):
    last = stdout.strip().splitlines()[-1] if stdout.strip() else ""
    if not last.startswith("summary: "):
        return None
    values = dict(item.split("=", 1) for item in last[len("summary: "):].split())
    # Times differ from run to run.
    return {k: v for k, v in values.items() if k not in ("seconds", "mbps")}


def check(bench, fixtures, work, name, fixture, fs):
    problems = []
    image = os.path.join(work, fixture)
    subprocess.run(["zstd", "-q", "-d", "-f", os.path.join(fixtures, fixture + ".zst"), "-o", image], check=True)
    saved = os.path.join(work, name + ".dai")
    direct_dir = os.path.join(work, name + "-direct")
    loaded_dir = os.path.join(work, name + "-loaded")

    # analyse exits 1 for a volume it reports damaged; the save must still be made.
    analysed = run([bench, "analyse", image, "--save", saved])
    if "save-bytes=" not in analysed.stdout or not os.path.exists(saved):
        return ["analyse --save failed (%d): %s" % (analysed.returncode, analysed.stderr.strip())]
    if not re.search(r"filesystem=%s analysed=yes" % re.escape(fs), analysed.stdout):
        problems.append("analyse did not show a %s volume: %s" % (fs, analysed.stdout.strip()))

    direct = run([bench, "recover", image, direct_dir])
    loaded = run([bench, "recover", "--load", saved, loaded_dir])
    if loaded.returncode != direct.returncode:
        problems.append("recover --load exit %d, recover %d: %s" % (loaded.returncode, direct.returncode,
                                                                    loaded.stderr.strip()[-2000:]))
    volumes = [line for line in loaded.stdout.splitlines() if " volume=" in line]
    if not volumes or not all(("filesystem=%s analysed=yes" % fs) in line for line in volumes):
        problems.append("recover --load volume lines: %s" % volumes)
    if summary(loaded.stdout) != summary(direct.stdout):
        problems.append("summaries differ: %s / %s" % (summary(direct.stdout), summary(loaded.stdout)))

    a, b = tree(direct_dir), tree(loaded_dir)
    if not a and name not in EMPTY:
        problems.append("recover wrote nothing")
    for path in sorted(set(a) | set(b)):
        if path not in b:
            problems.append("missing after load: " + path)
        elif path not in a:
            problems.append("only after load: " + path)
        elif a[path] != b[path]:
            problems.append("bytes differ: %s (%s / %s bytes)" % (path, len(a[path] or b""), len(b[path] or b"")))
    os.remove(image)
    return problems


def check_errors(bench, work):
    """A saved file that is missing, and one whose image is gone: the failed exit (2) with the reason, no output folder."""
    problems = []
    cases = [(os.path.join(work, "missing.dai"), "no such file"),
             (os.path.join(work, "fat.dai"), "holds no drive listed now")]
    for saved, reason in cases:
        out = os.path.join(work, "out-" + os.path.basename(saved))
        result = run([bench, "recover", "--load", saved, out])
        if result.returncode != 2 or reason not in result.stderr.lower():
            problems.append("recover --load %s: exit %d: %s" % (saved, result.returncode, result.stderr.strip()))
        if os.path.exists(out):
            problems.append("recover --load %s made its output folder" % saved)
    return problems


def main():
    bench, fixtures = sys.argv[1], sys.argv[2]
    wanted = set(sys.argv[3:])
    failed = 0
    with tempfile.TemporaryDirectory(prefix="saved-analysis-") as work:
        for name, fixture, fs in CASES:
            if wanted and name not in wanted:
                continue
            problems = check(bench, fixtures, work, name, fixture, fs)
            print("%s %s: %s" % (name, fixture, "ok" if not problems else "FAILED"))
            for p in problems[:40]:
                print("  " + p)
            failed += bool(problems)
        if not wanted or "fat" in wanted:
            problems = check_errors(bench, work)
            print("errors: %s" % ("ok" if not problems else "FAILED"))
            for p in problems:
                print("  " + p)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
