#!/usr/bin/env python3
"""tarnwick-bench on member images: the members of one set (LVM2 physical
volumes, md RAID members) are decompressed from tests/fixtures, `analyse` and
`recover` run with --member for each, and every live file of every volume
found must come back byte-exact under OUT/volumeK/.

Usage: members_test.py BENCH FIXTURES CASE
Cases: lvm-two-fs (two logical volumes: FAT16 striped over both physical
volumes, ext4 spanning them), lvm-ext4 (one logical volume), md-r5-cut (the
NTFS RAID 5 with member 2 cut to 852,480 bytes: degraded, rebuilt from parity),
lvm-fs-wiped (two-fs with the ext4 logical volume zeroed from its start through its
superblock copy in group 1: the FAT volume still comes back, the other is named as
not analysed and both verbs exit 1), md-r0-ext4-rotated, md-r5-ext4-rotated
and md-r6-ext4-last-first (md RAID 0, RAID 5 with metadata 0.90 and RAID 6
holding ext4, their members given from the second on, or last-first).
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile

# case: member images (fixture path without .zst), how to damage them (member,
# size to cut it to) or (member, first sector, sectors to zero), the file system
# of each volume in order with the manifest of its files, and the assembled
# volumes in which no file system is left.
CASES = {
    "lvm-two-fs": (["lvm/two-fs.0.img", "lvm/two-fs.1.img"], None,
                   [("fat16", "fat16.manifest.tsv"), ("ext4", "ext4.manifest.tsv")], []),
    "lvm-ext4": (["lvm/ext4.0.img", "lvm/ext4.1.img"], None, [("ext4", "ext4.manifest.tsv")], []),
    "md-r5-cut": (["raid/r5-ntfs.%d.img" % k for k in range(4)], (2, 852480), [("ntfs", "ntfs-data.manifest.tsv")],
                  []),
    # The ext4 volume starts at sector 10,240 of the first physical volume; its
    # 1 KiB blocks make groups of 8 MiB, group 1's superblock copy lies 16,386 sectors in.
    "lvm-fs-wiped": (["lvm/two-fs.0.img", "lvm/two-fs.1.img"], (0, 10240, 16388), [("fat16", "fat16.manifest.tsv")],
                     ["vg_two-fs/fs"]),
    # md arrays holding ext4, their members given from the second on or
    # last-first: the order the members come in decides nothing.
    "md-r0-ext4-rotated": (["raid/r0-ext4.%d.img" % k for k in (1, 2, 0)], None,
                           [("ext4", "raid/r0-ext4.manifest.tsv")], []),
    "md-r5-ext4-rotated": (["raid/r5-ext4.%d.img" % k for k in (1, 2, 0)], None,
                           [("ext4", "raid/r5-ext4.manifest.tsv")], []),
    "md-r6-ext4-last-first": (["raid/r6-ext4.%d.img" % k for k in (3, 2, 1, 0)], None,
                              [("ext4", "raid/r6-ext4.manifest.tsv")], []),
}

# Files larger than this are sparse giants whose readers' own tests cover them.
LARGEST = 64 << 20


def live_files(manifest):
    with open(manifest, encoding="utf-8") as f:
        lines = f.read().splitlines()
    columns = lines[0][2:].split("\t")
    files = {}
    for line in lines[1:]:
        if line.startswith("#") or not line.strip():
            continue
        row = dict(zip(columns, line.split("\t")))
        if row["kind"] != "file" or row.get("deleted", "0") != "0" or int(row["size"]) > LARGEST:
            continue
        files[row["path"]] = row["sha256"]
    return files


def written(folder):
    """Every file under folder: lower-case relative path -> its path (FAT shows 8.3 names in its own case)."""
    out = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            out[os.path.relpath(path, folder).lower()] = path
    return out


def written_as(folder, path):
    """The relative path recovery writes a file at: a name keeps up to 255
    bytes whatever the path's length; a longer one is cut on a character
    boundary with its extension kept."""
    head, name = os.path.split(path)
    raw = name.encode()
    if len(raw) > 255:
        stem, dot, ext = name.rpartition(".")
        ext = "." + ext if dot and stem and len(ext.encode()) < 16 else ""
        name = raw[:255 - len(ext.encode())].decode(errors="ignore") + ext
    return os.path.join(head, name)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    bench, fixtures, case = sys.argv[1:4]
    members, damage, volumes, unrecognised = CASES[case]
    cut = damage is not None and len(damage) == 2
    expected_exit = 1 if unrecognised else 0
    failures = []
    with tempfile.TemporaryDirectory(prefix="bench-members-") as work:
        args = []
        for k, m in enumerate(members):
            path = os.path.join(work, "m%d-%s" % (k, os.path.basename(m)))
            subprocess.run(["zstd", "-dqf", os.path.join(fixtures, m + ".zst"), "-o", path], check=True)
            if cut and damage[0] == k:
                os.truncate(path, damage[1])
            elif damage and damage[0] == k:
                with open(path, "r+b") as f:
                    f.seek(damage[1] * 512)
                    f.write(bytes(damage[2] * 512))
            args += ["--member", path]

        analysed = subprocess.run([bench, "analyse"] + args, capture_output=True, text=True)
        print(analysed.stdout + analysed.stderr)
        if analysed.returncode != expected_exit:
            failures.append("analyse exited %d" % analysed.returncode)
        named = re.findall(r'^unrecognised="([^"]*)" filesystem=none analysed=no$', analysed.stdout, re.M)
        if named != unrecognised:
            failures.append("analyse named %s as holding no file system, expected %s" % (named, unrecognised))
        lines = re.findall(r"volume=(\d+) first-sector=\d+ filesystem=(\S+) analysed=(\S+) damaged=(\S+)",
                           analysed.stdout)
        if [(int(v), fs) for v, fs, _, _ in lines] != [(k, fs) for k, (fs, _) in enumerate(volumes)]:
            failures.append("analyse listed %s, expected %s" % (lines, volumes))
        if any(a != "yes" or d != "no" for _, _, a, d in lines):
            failures.append("a volume is not analysed whole: %s" % lines)
        if cut and "status=degraded" not in analysed.stdout:
            failures.append("the array with a member cut short is not called degraded")
        if not cut and "status=degraded" in analysed.stdout:
            failures.append("an intact set is called degraded")

        out = os.path.join(work, "out")
        recovered = subprocess.run([bench, "recover"] + args + [out], capture_output=True, text=True)
        print(recovered.stdout + recovered.stderr)
        # Deleted files whose places other files took are not written whole either.
        summary = re.search(r"failed=(\d+) incomplete=(\d+) overwritten=(\d+)", recovered.stdout)
        not_whole = summary is not None and any(int(n) for n in summary.groups())
        if recovered.returncode != (1 if not_whole else expected_exit):
            failures.append("recover exited %d" % recovered.returncode)
        named = re.findall(r'^unrecognised="([^"]*)" filesystem=none analysed=no$', recovered.stdout, re.M)
        if named != unrecognised:
            failures.append("recover named %s as holding no file system, expected %s" % (named, unrecognised))
        for k, (fs, manifest) in enumerate(volumes):
            expected = live_files(os.path.join(fixtures, manifest))
            folder = os.path.join(out, "volume%d" % k)
            got = written(folder)
            for path, sha in sorted(expected.items()):
                at = got.get(written_as(folder, path).lower())
                if at is None or sha256(at) != sha:
                    failures.append("volume%d/%s: %s" % (k, path, "missing" if at is None else "wrong bytes"))
            print("volume%d (%s): %d live files checked" % (k, fs, len(expected)))
            if len(expected) < 10:
                failures.append("volume%d: only %d files in the manifest" % (k, len(expected)))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
