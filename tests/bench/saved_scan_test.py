#!/usr/bin/env python3
"""tarnwick-bench on saved full scans of volumes the scan had to rebuild
without their boot structures: a fixture is damaged (boot sector, tables,
headers, superblocks zeroed), scanned and saved (`scan --sha256 --tsv
--save`), then recovered by a fresh process from the saved file alone
(`recover --load`). Every file written must hold the bytes the scan read for
it; where the scan reads the fixture soundly, every file of the fixture
written must hold its original bytes unless the recovery names it as failed
or incomplete; and at least as many of the fixture's files must come back
whole as the scan read whole. A FAT16 volume whose tables stand is placed
at its real first sector, and the files its folders hold are listed live.

Usage: saved_scan_test.py BENCH FIXTURES [NAME...]
"""

import hashlib
import os
import subprocess
import sys
import tempfile


def zero(path, at, count):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(bytes(count))


def le(data, at, width):
    return int.from_bytes(data[at:at + width], "little")


def fat_damage(tables):
    """The partition table and the FAT16 volume's boot sector; with tables, both FATs too."""
    def damage(path):
        with open(path, "rb") as f:
            f.seek(2048 * 512)
            boot = f.read(512)
        reserved, copies, per_fat = le(boot, 14, 2), boot[16], le(boot, 22, 2)
        zero(path, 0, 512)
        zero(path, 2048 * 512, 512)
        if tables:
            zero(path, (2048 + reserved) * 512, copies * per_fat * 512)
    return damage


def fat_volume_on_disk(path):
    """A FAT volume image laid 1 MiB into a disk without a table, its boot sector zeroed."""
    with open(path, "rb") as f:
        volume = bytearray(f.read())
    volume[0:512] = bytes(512)
    with open(path, "wb") as f:
        f.write(bytes(2048 * 512) + volume + bytes(2048 * 512))


def hfs_headers_on_disk(path):
    """An HFS+ volume image laid 1 MiB into a disk without a table, both volume headers zeroed."""
    with open(path, "rb") as f:
        volume = bytearray(f.read())
    volume[1024:1536] = bytes(512)
    volume[len(volume) - 1024:len(volume) - 512] = bytes(512)
    with open(path, "wb") as f:
        f.write(bytes(2048 * 512) + volume + bytes(2048 * 512))


def ufs2_primary(path):
    """The UFS2 superblock (makefs puts it at 8 KiB, others at 64 KiB); its copies stay."""
    with open(path, "rb") as f:
        head = f.read(65536 + 2048)
    magic = (0x19540119).to_bytes(4, "little"), (0x19540119).to_bytes(4, "big")
    zero(path, next(at for at in (8192, 65536) if head[at + 1372:at + 1376] in magic), 2048)


# name, fixture without .zst, damage (None: the fixture is damaged already),
# manifest, fixture files that must come back whole at least, and whether a
# file the manifest holds must be whole or named (False where the scan itself
# reads some wrong: then what the load writes is held to what the scan read).
# APFS containers without superblocks have tests of their own.
CASES = [
    ("fat16-boot", "fat16-disk.img", fat_damage(False), "fat16-disk.manifest.tsv", 36, True),
    ("fat16-boot-fats", "fat16-disk.img", fat_damage(True), "fat16-disk.manifest.tsv", 36, True),
    ("fat16-fragmented-boot", "fat16.img", fat_volume_on_disk, "fat16.manifest.tsv", 11, True),
    ("exfat-loose", "loose-exfat.img", None, "loose-exfat.manifest.tsv", 0, True),
    ("ntfs-loose", "loose-ntfs.img", None, "loose-ntfs.manifest.tsv", 0, True),
    ("exfat-ntfs-disk", "loose-disk.img", None, "loose-disk.manifest.tsv", 0, True),
    ("ext-xfs-copies", "ps-unix.img", None, "ps-unix.manifest.tsv", 0, True),
    ("fat16-fats-fragmented", "headerless-fat16-fats.img", None, "headerless-fat16-fats.manifest.tsv", 40, True),
    ("ufs2-copy", "ufs2.img", ufs2_primary, "ufs.manifest.tsv", 309, True),
    ("hfs-patched-headers", "hfs-patched.img", hfs_headers_on_disk, "hfs-patched.manifest.tsv", 160, True),
    ("ufs2-loose", "loose-ufs2.img", None, "loose-ufs2.manifest.tsv", 0, True),
    ("xfs-loose", "loose-xfs.img", None, "loose-xfs.manifest.tsv", 0, True),
    ("reiserfs-loose", "loose-reiserfs.img", None, "loose-reiserfs.manifest.tsv", 0, True),
]

# Cases whose volume the scan must place at its real first sector (None: the
# scan cannot tell it) and whose live files it must list as live, every
# folder the root reaches included.
PLACED = {"fat16-boot": 2048, "fat16-boot-fats": None, "fat16-fragmented-boot": 2048}


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")


def manifest_files(path):
    """Live files of a manifest: path inside its volume -> sha256."""
    files = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if cells[0] == "file" and len(cells) >= 5:
                files[cells[2]] = cells[4]
            elif len(cells) >= 5 and cells[1] in ("file", "extents12", "compressed") and cells[4] == "0":
                files[cells[0]] = cells[3]
    return files


def inside_volume(path):
    """A path without its leading volumeK/ folder."""
    parts = path.split("/")
    return "/".join(parts[1:]) if parts and parts[0].startswith("volume") else path


def manifest_path(path, files, by_name):
    """The longest manifest path that ends the given path, or None."""
    best = None
    for candidate in by_name.get(os.path.basename(path), []):
        if (path == candidate or path.endswith("/" + candidate)) and (best is None or len(candidate) > len(best)):
            best = candidate
    return best


def written_files(folder):
    out = {}
    for root, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                out[inside_volume(os.path.relpath(full, folder))] = hashlib.sha256(f.read()).hexdigest()
    return out


def check(bench, fixtures, work, name, fixture, damage, manifest, least, strict):
    problems = []
    image = os.path.join(work, name + ".img")
    subprocess.run(["zstd", "-q", "-d", "-f", os.path.join(fixtures, fixture + ".zst"), "-o", image], check=True)
    reference = manifest_files(os.path.join(fixtures, manifest))
    if not reference:
        return ["no reference files for " + fixture]
    if damage:
        damage(image)
    by_name = {}
    for path in reference:
        by_name.setdefault(os.path.basename(path), []).append(path)

    saved = os.path.join(work, name + ".dai")
    tsv = os.path.join(work, name + ".tsv")
    scanned = run([bench, "scan", image, "--sha256", "--tsv", tsv, "--save", saved])
    if not os.path.exists(saved) or not os.path.exists(tsv):
        return ["scan --save failed (%d): %s" % (scanned.returncode, scanned.stderr.strip()[-2000:])]
    # What the scan read of each file: path inside its volume -> digests. A
    # scan may take a live file of a folder it found loose for a deleted one:
    # the fixture's files are matched whatever the flag.
    scan_digests = {}
    with open(tsv, encoding="utf-8", errors="replace") as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) >= 7 and cells[1] == "file":
                scan_digests.setdefault(inside_volume(cells[0]), set()).add(cells[6])
    if name in PLACED:
        firsts = [line.split("first-sector=")[1].split()[0] for line in scanned.stdout.splitlines()
                  if line.startswith("volume=") and "first-sector=" in line]
        if PLACED[name] is not None and str(PLACED[name]) not in firsts:
            problems.append("volume placed at %s, not at sector %d" % (",".join(firsts), PLACED[name]))
        with open(tsv, encoding="utf-8", errors="replace") as f:
            for line in f:
                cells = line.rstrip("\n").split("\t")
                known = manifest_path(inside_volume(cells[0]), reference, by_name) if len(cells) >= 7 else None
                if known and cells[1] == "file" and cells[3] != "0" and reference[known] == cells[6]:
                    problems.append("%s: a live file listed as deleted" % known)
    scan_exact = set()
    for path, digests in scan_digests.items():
        known = manifest_path(path, reference, by_name)
        if known and reference[known] in digests:
            scan_exact.add(known)

    out = os.path.join(work, name + "-loaded")
    loaded = run([bench, "recover", "--load", saved, out])
    named = [line.split(": ", 2)[1] for line in loaded.stderr.splitlines()
             if line.split(": ", 1)[0] in ("failed", "incomplete", "overwritten") and ": " in line]
    written = written_files(out)
    if not written:
        problems.append("recover --load wrote nothing (%d): %s" % (loaded.returncode, loaded.stderr.strip()[-2000:]))
    exact = set()
    for path, digest in sorted(written.items()):
        is_named = any(n == path or n.endswith("/" + path) or path.endswith(n) for n in named)
        if path in scan_digests and digest not in scan_digests[path] and not is_named:
            problems.append("%s: not the bytes the scan read" % path)
        known = manifest_path(path, reference, by_name)
        if not known or path not in scan_digests:
            continue
        if reference[known] == digest:
            exact.add(known)
        elif strict and not is_named:
            problems.append("%s: written wrong without being named" % path)
    if len(exact) < max(least, len(scan_exact)):
        problems.append("%d of %d live files whole after the load; the scan read %d whole%s" % (
            len(exact), len(reference), len(scan_exact), ", %d needed" % least if least else ""))
    os.remove(image)
    print("%s %s: live files whole: scan %d, after load %d of %d" % (
        name, fixture, len(scan_exact), len(exact), len(reference)))
    return problems


def main():
    bench, fixtures = sys.argv[1], sys.argv[2]
    wanted = set(sys.argv[3:])
    failed = 0
    with tempfile.TemporaryDirectory(prefix="saved-scan-") as work:
        for name, fixture, damage, manifest, least, strict in CASES:
            if wanted and name not in wanted:
                continue
            problems = check(bench, fixtures, work, name, fixture, damage, manifest, least, strict)
            print("%s: %s" % (name, "ok" if not problems else "FAILED"))
            for p in problems[:40]:
                print("  " + p)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
