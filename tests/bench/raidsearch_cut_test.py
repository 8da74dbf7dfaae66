#!/usr/bin/env python3
"""The parameter search on the members of an md RAID 5 (three members,
left-symmetric, 64 KiB chunks, made by mdadm) with each member's metadata area
cut off: the first member then starts with the array's NTFS boot sector and is
listed as a volume. Given the members out of order, the search must rank the
true layout first with the true order, and the array it builds must read
byte for byte like md's (the digest md gave when the fixture was made).

Usage: raidsearch_cut_test.py BENCH FIXTURES
"""

import os
import re
import subprocess
import sys
import tempfile

NAME = "raid/r5-media3"
MEMBERS = 3
DATA_OFFSET = 16384  # mdadm --data-offset=16 (KiB)
GIVEN = [2, 0, 1]    # the order the members are handed over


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


def main():
    bench, fixtures = sys.argv[1:3]
    with open(os.path.join(fixtures, NAME + ".sha256")) as f:
        md_digest = f.read().split()[0]
    failures = []
    with tempfile.TemporaryDirectory(prefix="bench-raidsearch-") as work:
        paths = cut_members(fixtures, work)
        args = []
        for k in GIVEN:
            args += ["--member", paths[k]]
        run = subprocess.run([bench, "raidsearch"] + args + ["--top", "5", "--sha256"], capture_output=True, text=True)
        print(run.stdout + run.stderr)
        if run.returncode != 0:
            failures.append("raidsearch exited %d" % run.returncode)
        first = re.search(r"^candidate=1 level=(\S+) layout=(\S+) block=(\d+) order=(\S+) status=(\S+)", run.stdout, re.M)
        # Member k of the array was given at GIVEN.index(k); "order" names each given member's column.
        expected_order = ",".join(str(GIVEN[i]) for i in range(MEMBERS))
        if not first:
            failures.append("no candidate")
        elif first.groups() != ("raid5", "leftsynchronous", "65536", expected_order, "good"):
            failures.append("best candidate %s, expected raid5 leftsynchronous 65536 %s good" % (first.groups(), expected_order))
        digest = re.search(r"^sha256=([0-9a-f]{64})", run.stdout, re.M)
        if not digest or digest.group(1) != md_digest:
            failures.append("the array built does not read like md's: %s" % (digest.group(1) if digest else "no digest"))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
