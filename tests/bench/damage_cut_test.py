#!/usr/bin/env python3
"""Damage that must never be silent, made from the project's fixtures with
real tools: volumes cut short at several points of their last used byte,
and whole disks (sfdisk, sgdisk) whose second partition fails: its ext4
superblock changed by debugfs (which fixes the checksum), the disk cut
inside it (with a third partition that then starts past the image's end),
its MBR type byte zeroed (with its file system, and with the partition
wiped: then the entry is unused), its entry claiming 0xFFFF0000 sectors.

For every case `tarnwick-bench recover` must name (`incomplete:` or
`failed:`) every file it writes with bytes that are not the manifest's, and
every file `analyse` lists that it does not write; it must report each
volume's damage as `analyse` does and end with a failure when it wrote less
than was listed. A volume that lost files must say `damaged=yes` with a
reason on stderr, and a partition of the table that yields no volume must
still be shown.

Usage: damage_cut_test.py [--part K/N] BENCH FIXTURES [CASE...]
(--part runs every N-th case from the K-th, so N runs share the table.)
"""

import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

MiB = 1024 * 1024

# Volume fixtures cut short: (fixture, manifest).
CUT_VOLUMES = [
    ("fat12.img", "fat12.manifest.tsv"),
    ("fat16.img", "fat16.manifest.tsv"),
    ("fat32.img", "fat32.manifest.tsv"),
    ("ext2-1k.img", "ext2-1k.manifest.tsv"),
    ("exfat.img", "exfat.manifest.tsv"),
    ("btrfs.img", "btrfs.manifest.tsv"),
    ("xfs5.img", "xfs5.manifest.tsv"),
    ("ext4.img", "ext4.manifest.tsv"),
    ("ext2-cut.img", "ext2-cut.manifest.tsv"),
    ("ntfs-data.img", "ntfs-data.manifest.tsv"),
]
CUT_PERCENTS = [25, 50, 75, 90]


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace", **kw)


def unpack(fixtures, work, name):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        subprocess.run(["zstd", "-q", "-d", "-f", os.path.join(fixtures, name + ".zst"), "-o", path], check=True)
    return path


def live_files(manifest):
    """path -> sha256 of the manifest's live files (its columns named by its first line)."""
    files = {}
    columns = None
    for line in open(manifest, encoding="utf-8"):
        cells = line.lstrip("# ").rstrip("\n").split("\t")
        if columns is None:
            columns = {name: i for i, name in enumerate(cells)}
            if "kind" not in columns:
                return files  # a manifest of volumes alone (APFS): no files to check
            continue
        if line.startswith("#") or len(cells) < len(columns):
            continue
        if cells[columns["kind"]] == "file" and cells[columns["deleted"]] != "1":
            files[cells[columns["path"]]] = cells[columns["sha256"]]
    return files


def last_used_byte(path):
    """One past the last byte that is not zero."""
    size = os.path.getsize(path)
    block = 1 << 20
    with open(path, "rb") as f:
        at = size
        while at > 0:
            start = max(0, at - block)
            f.seek(start)
            data = f.read(at - start).rstrip(b"\0")
            if data:
                return start + len(data)
            at = start
    return 0


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MiB), b""):
            h.update(chunk)
    return h.hexdigest()


def named(stderr, out):
    """Paths (from out) recover names as not whole -> how (incomplete, failed, overwritten)."""
    paths = {}
    for line in stderr.splitlines():
        m = re.match(r"^(incomplete|failed|overwritten): (.*?): [^/]*$", line)
        if m:
            paths[os.path.relpath(m.group(2), out) if m.group(2).startswith("/") else m.group(2)] = m.group(1)
    return paths


def check_recovery(bench, image, out, expected, prefix="", records_damaged=False):
    """Recovers image into out; every file written with other bytes than
    expected (path -> sha256, under prefix) must be named. With
    records_damaged (the volume's metadata changed, the image whole), never as
    overwritten. Returns (problems, files not whole, the analyse run)."""
    problems = []
    shutil.rmtree(out, ignore_errors=True)
    rec = run([bench, "recover", image, out])
    if "summary:" not in rec.stdout:
        return ["recover did not finish (%d): %s" % (rec.returncode, rec.stderr.strip()[-400:])], 0, None
    said = named(rec.stderr, os.path.realpath(out))
    # FAT short names come back in the case their entry keeps.
    folded = {}
    for root, _, names in os.walk(out):
        for name in names:
            rel = os.path.relpath(os.path.join(root, name), out)
            folded[rel.casefold()] = rel
    lost = unnamed = 0
    for path, digest in expected.items():
        rel = folded.get((prefix + path).casefold())
        if rel is None:
            lost += 1
            unnamed += (prefix + path) not in said
            continue
        written = os.path.join(out, rel)
        if sha256(written) != digest:
            lost += 1
            if rel not in said:
                problems.append("%s written with wrong bytes and not named" % rel)
            elif records_damaged and said[rel] == "overwritten":
                # Another file's data places is not why a live file whose own records are damaged is wrong.
                problems.append("%s, a live file, named overwritten" % rel)
    # A live file neither written nor named (one the listing lacks) is not passed over by a whole run.
    if unnamed and rec.returncode == 0:
        problems.append("%d live files neither written nor named, and recover exits 0" % unnamed)
    analysed = run([bench, "analyse", image, "--tsv", out + ".tsv"])
    problems += check_recover_accounts(rec, analysed, out + ".tsv")
    return problems, lost, analysed


def check_recover_accounts(rec, analysed, tsv):
    """recover says of each volume what analyse says (damaged=, with the
    cause on stderr), and accounts for every file analyse lists (the NTFS
    metafiles left out, which a recovery of a root does not take): written
    whole, or named. A volume that lists nothing ends it with a failure."""
    problems = []
    said = {m.group(1): m.group(2) for m in re.finditer(r"\bvolume=(\d+) .*damaged=(\w+)", analysed.stdout)}
    told = {m.group(1): m.group(2) for m in re.finditer(r"\bvolume=(\d+) .*damaged=(\w+)", rec.stdout)}
    if said and not told:
        problems.append("recover says nothing of its volumes' damage: %s" % " | ".join(volume_lines(rec.stdout)))
    for volume, damaged in said.items():
        if volume not in told:
            continue  # a partition that yields no volume: named by recover otherwise
        if told[volume] != damaged:
            problems.append("volume %s: analyse says damaged=%s, recover damaged=%s" % (volume, damaged, told[volume]))
        elif damaged == "yes" and not re.search(r"^recover: volume %s of .* is damaged: \S" % volume, rec.stderr, re.M):
            problems.append("recover gives no cause for damaged volume %s" % volume)
    listed = entries = 0
    with open(tsv, encoding="utf-8", errors="replace") as f:
        for row in f:
            cells = row.rstrip("\n").split("\t")
            parts = cells[0].split("/")
            top = parts[1] if re.match(r"volume\d+$", parts[0]) and len(parts) > 1 else parts[0]
            if len(cells) == 6 and not (top.startswith("$") and len(parts) > 1):
                entries += 1
                listed += cells[1] == "file"
    m = re.search(r"summary: files=(\d+) bytes=\d+ (?:streams=\d+ stream-bytes=\d+ )?failed=(\d+) incomplete=(\d+) overwritten=(\d+)", rec.stdout)
    accounted = sum(int(g) for g in m.groups()) if m else 0
    if accounted < listed:
        problems.append("analyse lists %d files, recover accounts for %d" % (listed, accounted))
    # Folders alone (a volume without files) are a listing too.
    if ("files=0 " in rec.stdout and entries == 0 or accounted < listed) and rec.returncode == 0:
        problems.append("recover wrote less than was listed (or nothing) and ends with 0")
    problems += check_exit_codes(rec, analysed, accounted - (int(m.group(1)) if m else 0))
    return problems


def check_exit_codes(rec, analysed, not_whole):
    """Both verbs exit 0 only when no volume is damaged (and recover wrote
    every listed file whole), 1 when they got to the end with damage or files
    not whole, 2 when nothing could be done."""
    problems = []
    lines = volume_lines(analysed.stdout)
    damaged = any("damaged=yes" in line or "analysed=no" in line for line in lines) or \
        "unrecognised=" in analysed.stdout
    expected = 2 if not lines else 1 if damaged else 0
    if analysed.returncode != expected:
        problems.append("analyse exits %d, not %d: %s" % (analysed.returncode, expected, " | ".join(lines)))
    stopped = "stopped=yes" in rec.stdout
    expected = 2 if not lines else 1 if damaged or not_whole or stopped else 0
    if rec.returncode != expected:
        problems.append("recover exits %d, not %d (%d files not whole, volumes: %s)"
                        % (rec.returncode, expected, not_whole, " | ".join(volume_lines(rec.stdout))))
    return problems


def volume_lines(stdout):
    return [line for line in stdout.splitlines() if re.search(r"\bvolume=\d+ ", line)]


def cut_cases(fixtures):
    cases = []
    for fixture, manifest in CUT_VOLUMES:
        for percent in CUT_PERCENTS:
            cases.append(("cut-%s-%d" % (fixture.split(".")[0], percent), fixture, manifest, percent))
    return cases


def check_cut(bench, fixtures, work, fixture, manifest, percent):
    whole = unpack(fixtures, work, fixture)
    image = os.path.join(work, "cut.img")
    shutil.copyfile(whole, image)
    cut = last_used_byte(whole) * percent // 100 // 512 * 512
    os.truncate(image, cut)
    expected = live_files(os.path.join(fixtures, manifest))
    problems, lost, analysed = check_recovery(bench, image, os.path.join(work, "out"), expected)
    if analysed is None:
        return problems
    if percent == 50:
        # A recovery from the saved analysis names the same files.
        saved = os.path.join(work, "cut.dai")
        run([bench, "analyse", image, "--save", saved])
        direct_out, loaded_out = os.path.join(work, "out"), os.path.join(work, "loaded")
        shutil.rmtree(direct_out, ignore_errors=True)
        direct = named(run([bench, "recover", image, direct_out]).stderr, os.path.realpath(direct_out))
        shutil.rmtree(loaded_out, ignore_errors=True)
        loaded = named(run([bench, "recover", "--load", saved, loaded_out]).stderr, os.path.realpath(loaded_out))
        if loaded != direct:
            problems.append("recover --load names %s, recover names %s" % (sorted(loaded), sorted(direct)))
    if lost:
        lines = volume_lines(analysed.stdout)
        if not lines or not all("damaged=yes" in line for line in lines):
            problems.append("%d files lost but analyse says: %s" % (lost, " | ".join(lines)))
        if "is damaged: " not in analysed.stderr:
            problems.append("no reason on stderr: %s" % analysed.stderr.strip()[-300:])
    return problems


# --- Metadata damage: a few bytes of a sound fixture changed -------------------

class Fat:
    """A FAT12/16/32 volume image's geometry and table entries, copy by copy."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            b = f.read(512)
        le = lambda o, n: int.from_bytes(b[o:o + n], "little")
        self.bps, self.spc, reserved, self.fats = le(11, 2), b[13], le(14, 2), b[16]
        self.fat32 = le(22, 2) == 0
        self.fat_sectors = le(36, 4) if self.fat32 else le(22, 2)
        self.table = reserved * self.bps
        self.root = self.table + self.fats * self.fat_sectors * self.bps
        self.data = self.root + (le(17, 2) * 32 + self.bps - 1) // self.bps * self.bps
        clusters = (os.path.getsize(path) - self.data) // (self.bps * self.spc)
        self.bits = 32 if self.fat32 else 12 if clusters < 4085 else 16
        self.end = (1 << min(self.bits, 28)) - 1

    def entry(self, c, copy=0):
        with open(self.path, "rb") as f:
            f.seek(self.table + copy * self.fat_sectors * self.bps + c * self.bits // 8)
            v = int.from_bytes(f.read(4), "little")
        if self.bits == 12:
            return (v >> 4 if c & 1 else v) & 0xFFF
        return v & (0xFFFF if self.bits == 16 else 0x0FFFFFFF)

    def set_entry(self, c, value, copies=(0,)):
        for copy in copies:
            at = self.table + copy * self.fat_sectors * self.bps + c * self.bits // 8
            with open(self.path, "r+b") as f:
                f.seek(at)
                old = int.from_bytes(f.read(2 if self.bits < 32 else 4), "little")
                if self.bits == 12:
                    new = (old & 0x000F) | value << 4 if c & 1 else (old & 0xF000) | value
                elif self.bits == 16:
                    new = value
                else:
                    new = (old & 0xF0000000) | value
                f.seek(at)
                f.write(new.to_bytes(2 if self.bits < 32 else 4, "little"))

    def first_cluster(self, short_name):
        """The first cluster of the entry whose 11-byte short name is given (once in the image)."""
        with open(self.path, "rb") as f:
            image = f.read()
        at = image.find(short_name.encode(), self.root)
        return int.from_bytes(image[at + 26:at + 28], "little") | (
            int.from_bytes(image[at + 20:at + 22], "little") << 16 if self.fat32 else 0)

    def chain(self, first, copy=0):
        out, c = [], first
        while 2 <= c < self.end - 8 and len(out) < 1 << 16:
            out.append(c)
            c = self.entry(c, copy)
        return out

    def free_cluster(self):
        c = 2
        while self.entry(c) != 0:
            c += 1
        return c


def fat_edit(name, edit, both=False):
    """A FAT damage: edit(fat, first cluster of `name`) -> [(cluster, value)], in
    the first table (the second intact) or in both."""
    def damage(image):
        fat = Fat(image)
        for cluster, value in edit(fat, fat.first_cluster(name)):
            fat.set_entry(cluster, value, (0, 1) if both else (0,))
    return damage


def fat_second_table_diverted(name):
    """In the second table copy only, the chain of `name` goes through a free
    cluster of the same table sector in place of its own next cluster: the
    chain keeps its length, and that copy's sector holds one entry more in use."""
    def damage(image):
        fat = Fat(image)
        chain = fat.chain(fat.first_cluster(name))
        per_sector = fat.bps * 8 // fat.bits
        for j in range(1, len(chain) - 2):
            base = chain[j] // per_sector * per_sector
            free = [c for c in range(max(base, 2), base + per_sector) if fat.entry(c) == 0 and c not in chain]
            if free:
                fat.set_entry(chain[j], free[0], (1,))
                fat.set_entry(free[0], chain[j + 2], (1,))
                return
        raise AssertionError("no free cluster beside the chain of %s" % name)
    return damage


def fat_root_start_zeroed(size):
    """The first `size` bytes of a FAT12/16 root area zeroed: the folders it held hang from nothing."""
    def damage(image):
        with open(image, "r+b") as f:
            f.seek(Fat(image).root)
            f.write(bytes(size))
    return damage


class Exfat:
    """An exFAT volume image's geometry, table and the entry sets of its folders."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            boot = f.read(512)
        le = lambda o, n: int.from_bytes(boot[o:o + n], "little")
        self.bps, self.cluster = 1 << boot[108], 1 << (boot[108] + boot[109])
        self.fat, self.heap, self.root = le(80, 4) * self.bps, le(88, 4) * self.bps, le(96, 4)

    def at(self, c):
        return self.heap + (c - 2) * self.cluster

    def entry(self, c):
        with open(self.path, "rb") as f:
            f.seek(self.fat + 4 * c)
            return int.from_bytes(f.read(4), "little")

    def set_entry(self, c, value):
        with open(self.path, "r+b") as f:
            f.seek(self.fat + 4 * c)
            f.write(value.to_bytes(4, "little"))

    def entry_set(self, folder, name):
        """(byte offset, bytes) of the entry set named `name` in the first cluster of `folder` (0: the root)."""
        with open(self.path, "rb") as f:
            at = self.at(folder or self.root)
            f.seek(at)
            data = f.read(self.cluster)
        for i in range(0, len(data), 32):
            if data[i] == 0x85:
                count = data[i + 1] + 1
                entries = data[i:i + 32 * count]
                length = entries[35]
                text = b"".join(entries[k + 2:k + 32] for k in range(64, len(entries), 32)).decode("utf-16-le")
                if text[:length] == name:
                    return at + i, bytearray(entries)
        raise AssertionError("no entry set %s" % name)

    def write_set(self, at, entries):
        """Writes an entry set back with its checksum made again."""
        checksum = 0
        for k, byte in enumerate(entries):
            if k not in (2, 3):
                checksum = ((checksum << 15) | (checksum >> 1)) + byte & 0xFFFF
        entries[2:4] = checksum.to_bytes(2, "little")
        with open(self.path, "r+b") as f:
            f.seek(at)
            f.write(entries)


def exfat_chain_loop(folder, name):
    """The table entry of the second cluster of a chained file (under the root's folder `folder`) points to itself."""
    def damage(image):
        ex = Exfat(image)
        _, parent = ex.entry_set(0, folder)
        _, entries = ex.entry_set(int.from_bytes(parent[52:56], "little"), name)
        assert not entries[33] & 2, "a file whose clusters the table chains"
        second = ex.entry(int.from_bytes(entries[52:56], "little"))
        ex.set_entry(second, second)
    return damage


def exfat_folder_attribute_cleared(name):
    """The root's folder `name` lost the folder bit of its attributes, the set's checksum fixed."""
    def damage(image):
        ex = Exfat(image)
        at, entries = ex.entry_set(0, name)
        entries[4] &= ~0x10
        ex.write_set(at, entries)
    return damage


def exfat_folder_first_cluster_zeroed(name):
    """The first cluster of the root's folder `name` zeroed; the rest of its clusters intact."""
    def damage(image):
        ex = Exfat(image)
        _, entries = ex.entry_set(0, name)
        assert int.from_bytes(entries[56:64], "little") > ex.cluster, "a folder of more than one cluster"
        with open(image, "r+b") as f:
            f.seek(ex.at(int.from_bytes(entries[52:56], "little")))
            f.write(bytes(ex.cluster))
    return damage


def exfat_control_name(image):
    """The first name character of the root's first live folder set made 0x01, the set's checksum fixed."""
    with open(image, "r+b") as f:
        boot = f.read(512)
        bps, spc = 1 << boot[108], 1 << boot[109]
        heap, root = int.from_bytes(boot[88:92], "little") * bps, int.from_bytes(boot[96:100], "little")
        at = heap + (root - 2) * spc * bps
        f.seek(at)
        folder = f.read(spc * bps)
        for i in range(0, len(folder), 32):
            if folder[i] == 0x85 and folder[i + 4] & 0x10:
                count = folder[i + 1] + 1
                entries = bytearray(folder[i:i + 32 * count])
                entries[66] = 0x01  # the first character of the first name entry
                checksum = 0
                for k, byte in enumerate(entries):
                    if k not in (2, 3):
                        checksum = ((checksum << 15) | (checksum >> 1)) + byte & 0xFFFF
                entries[2:4] = checksum.to_bytes(2, "little")
                f.seek(at + i)
                f.write(entries)
                return


def ext_inode_table_plus_one(group):
    """Group `group`'s descriptor names its inode table one block too far (the copies intact)."""
    def damage(image):
        with open(image, "r+b") as f:
            f.seek(1024)
            sb = f.read(1024)
            bs = 1024 << int.from_bytes(sb[24:28], "little")
            wide = int.from_bytes(sb[96:100], "little") & 0x80
            size = int.from_bytes(sb[254:256], "little") if wide else 32
            at = (1024 // bs + 1) * bs + group * size + 8
            f.seek(at)
            table = int.from_bytes(f.read(4), "little")
            f.seek(at)
            f.write((table + 1).to_bytes(4, "little"))
    return damage


def ext_block_size(f):
    f.seek(1024 + 24)
    return 1024 << int.from_bytes(f.read(4), "little")


def ext_first_extent_unwritten(path):
    """One byte of `path`'s inode (found by debugfs) makes its first extent unwritten; the checksum is left."""
    def damage(image):
        out = run(["debugfs", "-R", "imap %s" % path, image]).stdout
        block = int(re.search(r"located at block (\d+)", out).group(1))
        offset = int(re.search(r"offset (0x[0-9a-f]+)", out).group(1), 16)
        with open(image, "r+b") as f:
            # i_block at 0x28: the tree's 12-byte header, then the first extent, whose length's high byte is at 5.
            at = block * ext_block_size(f) + offset + 0x28 + 12 + 5
            f.seek(at)
            byte = f.read(1)[0]
            f.seek(at)
            f.write(bytes([byte | 0x80]))
    return damage


def ext_block_pointer_into_free_block(path, index):
    """`path`'s block pointer `index` set to a block the bitmap calls free (debugfs fixes the checksum)."""
    def damage(image):
        free = run(["debugfs", "-R", "ffb 1 5000", image]).stdout.split()[-1]
        debugfs("sif %s block[%d] %s" % (path, index, free))(image)
    return damage


def ext_names_control_characters(names):
    """Each live record naming one of `names` (regular files) gets a name of control characters as long,
    the last one telling them apart."""
    def damage(image):
        with open(image, "r+b") as f:
            data = bytearray(f.read())
            for k, name in enumerate(names):
                raw = name.encode()
                at = data.find(bytes([len(raw), 1]) + raw) + 2
                data[at:at + len(raw)] = bytes(i % 30 + 1 for i in range(len(raw) - 1)) + bytes([k + 1])
            f.seek(0)
            f.write(data)
    return damage


def ufs1_folder_mode_regular(image):
    """The root's folder `docs` gets a regular file's mode in its inode (its record still says folder)."""
    with open(image, "r+b") as f:
        f.seek(8192)
        sb = f.read(1376)
        le = lambda b, o, n=4: int.from_bytes(b[o:o + n], "little")
        fsize, iblkno, ipg, fpg, cgoffset, cgmask = (le(sb, o) for o in (52, 16, 184, 188, 24, 28))

        def inode_at(n):
            g, k = divmod(n, ipg)
            return (g * fpg + cgoffset * (g & ~cgmask) + iblkno) * fsize + k * 128
        f.seek(inode_at(2))
        root = f.read(128)
        f.seek(le(root, 40) * fsize)
        block = f.read(le(root, 8, 8))
        at = 0
        while block[at + 8:at + 8 + block[at + 7]] != b"docs":
            at += le(block, at + 4, 2)
        f.seek(inode_at(le(block, at)))
        mode = le(f.read(2), 0, 2)
        f.seek(inode_at(le(block, at)))
        f.write((mode & 0o7777 | 0o100000).to_bytes(2, "little"))


def ufs_control_name(ufs2):
    """The root's folder `docs` named with control characters only (0x01, its length kept), in a little-endian
    UFS1 or UFS2 image."""
    def damage(image):
        with open(image, "r+b") as f:
            le = lambda b, o, n=4: int.from_bytes(b[o:o + n], "little")
            # makefs puts a UFS2 superblock at 8 KiB as well as at 64 KiB.
            for place in (65536, 8192) if ufs2 else (8192,):
                f.seek(place)
                sb = f.read(1376)
                if le(sb, 1372) == (0x19540119 if ufs2 else 0x00011954):
                    break
            fsize, iblkno, ipg, fpg, cgoffset, cgmask = (le(sb, o) for o in (52, 16, 184, 188, 24, 28))
            size, pointer, isize = (16, 112, 256) if ufs2 else (8, 40, 128)

            def inode_at(n):
                g, k = divmod(n, ipg)
                base = g * fpg + (0 if ufs2 else cgoffset * (g & ~cgmask))
                return (base + iblkno) * fsize + k * isize
            f.seek(inode_at(2))
            root = f.read(isize)
            first = le(root, pointer, 8 if ufs2 else 4) * fsize
            f.seek(first)
            block = f.read(min(le(root, size, 8), 4096))
            at = 0
            while block[at + 8:at + 8 + block[at + 7]] != b"docs":
                at += le(block, at + 4, 2)
            f.seek(first + at + 8)
            f.write(b"\x01" * 4)
    return damage


def fat32_fat_size_doubled(image):
    """The FAT32 boot sector's table size doubled, as the campaign's field change did: the data area was looked
    for past both copies' worth of sectors twice over."""
    with open(image, "r+b") as f:
        f.seek(0x24)
        size = int.from_bytes(f.read(4), "little")
        f.seek(0x24)
        f.write((2 * size).to_bytes(4, "little"))


def set_byte(image, at, value):
    with open(image, "r+b") as f:
        f.seek(at)
        f.write(bytes([value]))


def zero_range(first, last):
    def damage(image):
        with open(image, "r+b") as f:
            f.seek(first * 512)
            f.write(bytes((last - first + 1) * 512))
    return damage


def zero_sector(sector):
    def damage(image):
        with open(image, "r+b") as f:
            f.seek(sector * 512)
            f.write(bytes(512))
    return damage


def exfat_boot_regions_flipped(image):
    """64 bytes of each boot sector (main and backup) overwritten at random, the same for every run."""
    rng = random.Random(5)
    with open(image, "r+b") as f:
        for sector in (0, 12):
            f.seek(sector * 512)
            boot = bytearray(f.read(512))
            for at in rng.sample(range(510), 64):
                boot[at] = rng.randrange(256)
            f.seek(sector * 512)
            f.write(boot)


exfat_boot_regions_flipped.prefix = "volume0/"


def exfat_fat_start_zeroed(image):
    """The allocation table's first sectors zeroed (the campaign zeroed them with the boot regions)."""
    with open(image, "r+b") as f:
        boot = f.read(512)
        f.seek(int.from_bytes(boot[80:84], "little") * 512)
        f.write(bytes(7 * 512))


def exfat_root_zeroed(image):
    """The root folder's first cluster zeroed: its bitmap, up-case and file entries gone."""
    with open(image, "r+b") as f:
        boot = f.read(512)
        heap, root = int.from_bytes(boot[88:92], "little"), int.from_bytes(boot[96:100], "little")
        cluster = 1 << boot[109]
        f.seek((heap + (root - 2) * cluster) * 512)
        f.write(bytes(cluster * 512))


def debugfs(command):
    def damage(image):
        # debugfs writes the inode with its checksum made again.
        subprocess.run(["debugfs", "-w", "-R", command, image], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return damage


def debugfs_all(*commands):
    def damage(image):
        for command in commands:
            debugfs(command)(image)
    return damage


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def btrfs_file_leaves(image):
    """The file tree's leaves (btrfs inspect-internal): [(logical address,
    [(item index, object id, type name, mode or None)])], in tree order."""
    dump = run(["btrfs", "inspect-internal", "dump-tree", "-t", "fs", image]).stdout
    leaves = []
    for line in dump.splitlines():
        m = re.match(r"^leaf (\d+) items", line)
        if m:
            leaves.append((int(m.group(1)), []))
            continue
        m = re.match(r"^\titem (\d+) key \((\d+) (\w+) \d+\)", line)
        if m and leaves:
            leaves[-1][1].append([int(m.group(1)), int(m.group(2)), m.group(3), None])
        m = re.search(r"\bmode (\d+) ", line)
        if m and leaves and leaves[-1][1]:
            leaves[-1][1][-1][3] = int(m.group(1), 8)
    return leaves


def btrfs_mirrors(image, logical):
    """Byte offsets in the image of every copy of a logical address (btrfs-map-logical)."""
    out = run(["btrfs-map-logical", "-l", str(logical), image]).stdout
    return [int(m) for m in re.findall(r"physical (\d+)", out)]


def btrfs_inode_leaf_zeroed(image, copies=None):
    """The leaf holding most inode items zeroed in every copy (or the first
    `copies`): a folder names files whose inodes are gone."""
    leaves = btrfs_file_leaves(image)
    address, _ = max(leaves, key=lambda leaf: sum(1 for item in leaf[1] if item[2] == "INODE_ITEM"))
    mirrors = btrfs_mirrors(image, address)
    assert len(mirrors) > 1, "the fixture's metadata keeps two copies"
    with open(image, "r+b") as f:
        for at in mirrors[:copies]:
            f.seek(at)
            f.write(bytes(16384))


def fat32_fat_size16_set(image):
    """A bit of the FAT32 boot sector's 16-bit FAT size (0 on FAT32) set: 0x2000, as the mutation tool did."""
    with open(image, "r+b") as f:
        f.seek(0x16)
        assert f.read(2) == b"\0\0", "a FAT32 boot sector keeps its 16-bit FAT size 0"
        f.seek(0x16)
        f.write((0x2000).to_bytes(2, "little"))


def btrfs_super_root_nowhere(image):
    """The main superblock's root tree address made 0x8000000000000000 (as the
    mutation tool's min-signed change does), its checksum fixed: the copy at
    64 MiB is sound."""
    with open(image, "r+b") as f:
        f.seek(65536)
        super_block = bytearray(f.read(4096))
        super_block[0x50:0x58] = (0x8000000000000000).to_bytes(8, "little")
        super_block[0:4] = crc32c(super_block[32:]).to_bytes(4, "little")
        f.seek(65536)
        f.write(super_block)


def btrfs_inode_key_changed(image):
    """The key of the first regular file's inode item given another type, the leaf's checksum fixed in every copy."""
    for address, items in btrfs_file_leaves(image):
        for index, _, kind, mode in items:
            if kind == "INODE_ITEM" and mode is not None and mode & 0o170000 == 0o100000:
                mirrors = btrfs_mirrors(image, address)
                with open(image, "r+b") as f:
                    f.seek(mirrors[0])
                    node = bytearray(f.read(16384))
                    node[101 + 25 * index + 8] = 2  # an item type no reader acts on
                    node[0:4] = crc32c(node[32:]).to_bytes(4, "little")
                    for at in mirrors:
                        f.seek(at)
                        f.write(node)
                return


def btrfs_data_byte_flipped(image):
    """One byte of the first plain (regular, uncompressed) data extent flipped, its data checksum left as it was;
    only a read of the file's data tells."""
    dump = run(["btrfs", "inspect-internal", "dump-tree", "-t", "fs", image]).stdout
    for m in re.finditer(r"type 1 \(regular\)\n\s*extent data disk byte (\d+) nr \d+\n.*\n\s*extent compression 0 ", dump):
        if int(m.group(1)) > 0:
            at = btrfs_mirrors(image, int(m.group(1)))[0] + 100
            with open(image, "r+b") as f:
                f.seek(at)
                byte = f.read(1)[0]
                f.seek(at)
                f.write(bytes([byte ^ 0x5A]))
            return
    raise AssertionError("no plain data extent")


btrfs_data_byte_flipped.when_read = True


def hfs_root_records_one(image):
    """The catalog root index node's record count set to 1: the tree leads to its first child alone; the header's
    leaf record count and the leaf chain are whole."""
    with open(image, "r+b") as f:
        f.seek(1024)
        header = f.read(512)
        block = int.from_bytes(header[0x28:0x2C], "big")
        start = int.from_bytes(header[0x120:0x124], "big") * block
        f.seek(start + 14)
        tree = f.read(20)
        root, node = int.from_bytes(tree[2:6], "big"), int.from_bytes(tree[18:20], "big")
        f.seek(start + root * node + 8)
        kind, height, records = f.read(4)[0], None, None
        f.seek(start + root * node + 10)
        records = int.from_bytes(f.read(2), "big")
        assert kind == 0 and records > 1, "the catalog root is no index node of several records"
        f.seek(start + root * node + 10)
        f.write((1).to_bytes(2, "big"))


def hfs_leaf_flipped(image):
    """256 bytes in the middle of the catalog's fourth leaf (files of one folder) flipped, as the mutation tool does."""
    with open(image, "r+b") as f:
        f.seek(1024)
        header = f.read(512)
        block = int.from_bytes(header[0x28:0x2C], "big")
        start, count = int.from_bytes(header[0x120:0x124], "big") * block, int.from_bytes(header[0x124:0x128], "big")
        f.seek(start + 32)
        node = int.from_bytes(f.read(2), "big")
        leaves = []
        for at in range(start, start + count * block, node):
            f.seek(at + 8)
            if f.read(1) == b"\xff":
                leaves.append(at)
        at = leaves[3] + node // 4
        f.seek(at)
        data = bytearray(f.read(256))
        rng = random.Random(84)
        for i in range(len(data)):
            data[i] ^= rng.randrange(1, 256)
        f.seek(at)
        f.write(data)


def ntfs_mft(f):
    """(byte offset of the MFT, record size) of the NTFS volume in f."""
    f.seek(0)
    boot = f.read(512)
    cluster = int.from_bytes(boot[11:13], "little") * boot[13]
    size = boot[0x40] if boot[0x40] < 128 else -(256 - boot[0x40])
    return int.from_bytes(boot[0x30:0x38], "little") * cluster, size * cluster if size > 0 else 1 << -size


def ntfs_record_edit(name, offset, to=None, first=16):
    """One byte of the MFT record (from record `first` on) whose $FILE_NAME
    holds `name` flipped, or made `to`, at `offset` (an int from the
    record's start, or a function of the attribute's start), as the mutation
    tool changes a record's bytes."""
    def damage(image):
        with open(image, "r+b") as f:
            mft, size = ntfs_mft(f)
            wanted = name.encode("utf-16-le")
            for number in range(first, 4096):
                f.seek(mft + number * size)
                record = bytearray(f.read(size))
                if record[:4] != b"FILE":
                    continue
                at = int.from_bytes(record[0x14:0x16], "little")
                while at + 24 <= size and record[at:at + 4] != b"\xff\xff\xff\xff":
                    length = int.from_bytes(record[at + 4:at + 8], "little")
                    value = at + int.from_bytes(record[at + 20:at + 22], "little")
                    if record[at:at + 4] == b"\x30\0\0\0" and record[value + 66:value + 66 + len(wanted)] == wanted:
                        where = offset(at) if callable(offset) else offset
                        f.seek(mft + number * size + where)
                        f.write(bytes([record[where] ^ 0x5A if to is None else to]))
                        return
                    if length <= 0:
                        break
                    at += length
    return damage


def ntfs_attribute_list_runs_broken(image):
    """The run list of the first non-resident attribute list (a file of many
    hard links) given a negative length, as the mutation tool's run-list change
    did: the extension records that hold its other names are not reached."""
    with open(image, "r+b") as f:
        mft, size = ntfs_mft(f)
        for number in range(16, 4096):
            f.seek(mft + number * size)
            record = bytearray(f.read(size))
            if record[:4] != b"FILE":
                continue
            at = int.from_bytes(record[0x14:0x16], "little")
            while at + 24 <= size and record[at:at + 4] != b"\xff\xff\xff\xff":
                length = int.from_bytes(record[at + 4:at + 8], "little")
                if record[at:at + 4] == b"\x20\0\0\0" and record[at + 8] == 1:
                    runs = at + int.from_bytes(record[at + 32:at + 34], "little")
                    f.seek(mft + number * size + runs + (record[runs] & 0x0F))
                    f.write(b"\xff")  # the length's top byte: negative
                    return
                if length <= 0:
                    break
                at += length
    raise AssertionError("no record with a non-resident attribute list")


def refs_page_edit(page, owner, field, value):
    """A field of a ReFS tree page set as the campaign's mutator sets it: the
    page by its cluster (16 KiB blocks on version 1), which must belong to
    owner (the object in its header); field "index[i]" (the key index entry's
    low 16 bits) or "row[i].key_offset" / "row[i].value_offset" (of the row
    that entry leads to)."""
    def u(b, at, n):
        return int.from_bytes(b[at:at + n], "little")

    def damage(image):
        with open(image, "r+b") as f:
            head = f.read(512)
            v1 = head[0x28] <= 1
            cluster = 16384 if v1 else u(head, 0x20, 4) * u(head, 0x24, 4)
            header = 48 if v1 else 80
            f.seek(page * cluster)
            data = f.read(16384)
            assert u(data, 0x18 if v1 else 0x48, 8) == owner, "page %d is not of object %#x" % (page, owner)
            node = header + u(data, header, 4)
            index = node + u(data, node + 16, 4)
            which, _, part = field.partition(".")
            entry = index + 4 * int(which[which.index("[") + 1:-1])
            if which.startswith("index"):
                at, width = entry, 2
            else:
                at, width = node + u(data, entry, 2) + {"key_offset": 4, "value_offset": 10}[part], 2
            f.seek(page * cluster + at)
            f.write(value.to_bytes(width, "little"))
    return damage

def reiserfs_counts_huge(image):
    """The superblock's block count and journal size raised far past the image, as the campaign's field changes
    did: the journal was read block by block to 8 TiB, each past the end kept in a set."""
    with open(image, "r+b") as f:
        f.seek(65536)
        f.write((0xC2D353FB).to_bytes(4, "little"))
        f.seek(65536 + 0x0C + 8)  # the journal parameters' size
        f.write((0x7FFFFFFF).to_bytes(4, "little"))


def reiserfs_nodes(f, block_size, block, level_above=None):
    """(block, level, bytes) of the tree's nodes from `block` down, in key order."""
    f.seek(block * block_size)
    node = f.read(block_size)
    level, count = int.from_bytes(node[0:2], "little"), int.from_bytes(node[2:4], "little")
    yield block, level, node
    if level > 1:
        for i in range(count + 1):
            at = 24 + count * 16 + i * 8
            yield from reiserfs_nodes(f, block_size, int.from_bytes(node[at:at + 4], "little"))


def reiserfs_child_past_volume(image):
    """The tree's pointer to the first leaf holding block pointers of the volume's 5 MiB file set past the
    volume's end; the leaf itself stands where it was."""
    with open(image, "r+b") as f:
        f.seek(65536)
        sb = f.read(204)
        blocks, root, bs = (int.from_bytes(sb[o:o + 4], "little") for o in (0, 8, 44))
        bs &= 0xFFFF
        nodes = list(reiserfs_nodes(f, bs, root))
        items = lambda node: [(int.from_bytes(node[24 + 24 * k + 4:24 + 24 * k + 8], "little"),
                               int.from_bytes(node[24 + 24 * k + 8:24 + 24 * k + 16], "little") >> 60,
                               int.from_bytes(node[24 + 24 * k + 20:24 + 24 * k + 22], "little"))
                              for k in range(int.from_bytes(node[2:4], "little"))]
        big = [oid for _, level, node in nodes if level == 1 for oid, kind, where in items(node)
               if kind == 0 and int.from_bytes(node[where + 8:where + 16], "little") == 5 << 20][0]
        leaf = next(b for b, level, node in nodes
                    if level == 1 and any(oid == big and kind == 1 for oid, kind, _ in items(node)))
        for b, level, node in nodes:
            count = int.from_bytes(node[2:4], "little")
            for i in range(count + 1 if level > 1 else 0):
                at = 24 + count * 16 + i * 8
                if int.from_bytes(node[at:at + 4], "little") == leaf:
                    f.seek(b * bs + at)
                    f.write((blocks + 0x10000).to_bytes(4, "little"))
                    return
    raise AssertionError("no pointer to the leaf")


def hfs_root_height_doubled(image):
    """The catalog root node's height doubled, as the mutation tool's node change did."""
    with open(image, "r+b") as f:
        f.seek(1024)
        header = f.read(512)
        block = int.from_bytes(header[0x28:0x2C], "big")
        start = int.from_bytes(header[0x120:0x124], "big") * block
        f.seek(start + 14)
        tree = f.read(20)  # the header record: depth, root node, ..., node size at 18
        root, node = int.from_bytes(tree[2:6], "big"), int.from_bytes(tree[18:20], "big")
        f.seek(start + root * node + 9)
        height = f.read(1)[0]
        assert height > 1, "the catalog root is a leaf"
        f.seek(start + root * node + 9)
        f.write(bytes([height * 2]))


def hfs_size_negative(image):
    """The top bit of a file record's data-fork size set (many/file-112): a size no file has."""
    name = "file-112-with-a-longer-name.txt".encode("utf-16-be")
    with open(image, "r+b") as f:
        data = f.read(1 << 20)
        at = data.find(name)
        fork = at + len(name) + 88  # the record follows the key's name; its data fork at +88
        f.seek(fork)
        f.write(bytes([data[fork] | 0x80]))


def xfs_root_forkoff(image):
    """The root inode's attribute fork offset (di_forkoff, byte 0x52 of the core)
    changed from 0 to 1, its checksum not fixed: the offset cuts the root's
    short-form entries off its data fork."""
    with open(image, "r+b") as f:
        sb = f.read(512)
        block_size = int.from_bytes(sb[4:8], "big")
        root = int.from_bytes(sb[0x38:0x40], "big")
        ag_blocks = int.from_bytes(sb[0x54:0x58], "big")
        inode_size = int.from_bytes(sb[0x68:0x6A], "big")
        per_block_log, ag_block_log = sb[0x7B], sb[0x7C]
        group = root >> (ag_block_log + per_block_log)
        block = (root >> per_block_log) & ((1 << ag_block_log) - 1)
        at = (group * ag_blocks + block) * block_size + (root & ((1 << per_block_log) - 1)) * inode_size
        f.seek(at)
        core = f.read(0x53)
        assert core[0:2] == b"IN" and core[0x52] == 0, "the root has no attribute fork"
        f.seek(at + 0x52)
        f.write(b"\x01")


def xfs_log_then_root_chunk_zeroed(image):
    """The internal log zeroed (as xfs_repair -L leaves it: no copy of any
    inode), then the root's inode chunk: the folders in other groups remain."""
    with open(image, "r+b") as f:
        sb = f.read(512)
        block_size = int.from_bytes(sb[4:8], "big")
        log_start = int.from_bytes(sb[0x30:0x38], "big")
        root = int.from_bytes(sb[0x38:0x40], "big")
        ag_blocks = int.from_bytes(sb[0x54:0x58], "big")
        log_blocks = int.from_bytes(sb[0x60:0x64], "big")
        inode_size = int.from_bytes(sb[0x68:0x6A], "big")
        per_block_log, ag_block_log = sb[0x7B], sb[0x7C]
        assert log_start > 0, "the log is external"
        f.seek(((log_start >> ag_block_log) * ag_blocks + (log_start & ((1 << ag_block_log) - 1))) * block_size)
        f.write(bytes(log_blocks * block_size))
        chunk = root // 64 * 64
        group = chunk >> (ag_block_log + per_block_log)
        block = (chunk >> per_block_log) & ((1 << ag_block_log) - 1)
        f.seek((group * ag_blocks + block) * block_size + (chunk & ((1 << per_block_log) - 1)) * inode_size)
        f.write(bytes(64 * inode_size))


def apfs_block_sector(image, obj, last=False):
    """The first (or last) 512-byte sector of the block holding physical object `obj` of the container at byte 0."""
    with open(image, "rb") as f:
        sb = f.read(4096)
    block = int.from_bytes(sb[0x24:0x28], "little")
    return (obj * block + (block - 512 if last else 0)) // 512


def apfs_map_roots(image):
    """(block size, container object map's block, its tree's root block, the first file-system tree root's block)."""
    with open(image, "rb") as f:
        sb = f.read(4096)
        block, omap = int.from_bytes(sb[0x24:0x28], "little"), int.from_bytes(sb[0xA0:0xA8], "little")
        f.seek(omap * block)
        root = int.from_bytes(f.read(64)[0x30:0x38], "little")
        # mkapfs writes the volume's objects right after the container's map.
        for b in range(omap, omap + 64):
            f.seek(b * block)
            header = f.read(32)
            if header[24] == 2 and header[28] == 0x0E:
                return block, omap, root, b
    raise AssertionError("no file-system tree root after the object map")


def apfs_container_map_root_tail_zeroed(image):
    """The last sector of the container object map's root node zeroed (its tree information), as the campaign did."""
    _, _, root, _ = apfs_map_roots(image)
    zero_sector(apfs_block_sector(image, root, last=True))(image)


def apfs_map_and_tree_roots_toc_changed(image):
    """The container map root's table of contents made 0x7FFF long and the
    file-system tree root's moved to 0xA21F, as the campaign's node mutator did."""
    block, _, root, tree = apfs_map_roots(image)
    with open(image, "r+b") as f:
        f.seek(root * block + 0x2A)
        f.write((0x7FFF).to_bytes(2, "little"))
        f.seek(tree * block + 0x28)
        f.write((0xA21F).to_bytes(2, "little"))


def apfs_metadata_range_zeroed(image):
    """256 sectors from the container's object map zeroed: the maps, the volume superblock and its tree."""
    block, omap, _, _ = apfs_map_roots(image)
    with open(image, "r+b") as f:
        f.seek(omap * block)
        f.write(bytes(256 * 512))


def apfs_object_after_map(image, kind, subtype):
    """The block of the first object of that type and subtype after the container's object map (mkapfs writes the
    volume's objects there)."""
    block, omap, _, _ = apfs_map_roots(image)
    with open(image, "rb") as f:
        for b in range(omap, omap + 64):
            f.seek(b * block)
            header = f.read(32)
            if header[24] == kind and header[28] == subtype:
                return b
    raise AssertionError("no object of type %#x/%#x after the object map" % (kind, subtype))


def apfs_volume_name_sector_zeroed_snapshot_oid_zeroed(image):
    """The volume superblock's second sector (its name) zeroed and the snapshot tree root's object id made 0,
    checksums not fixed, as the campaign did."""
    block, _, _, _ = apfs_map_roots(image)
    volume = apfs_object_after_map(image, 0x0D, 0)
    snapshots = apfs_object_after_map(image, 0x02, 0x10)
    zero_sector(apfs_block_sector(image, volume) + 1)(image)
    with open(image, "r+b") as f:
        f.seek(snapshots * block + 8)
        f.write(bytes(8))


# (name, fixture, manifest, damage, a part of analyse's reason, whether every
# live file of the manifest must come back whole, a start of paths the TSV
# must list more than once: a folder and what it holds, which paths of the
# sound image's listing the damaged one must keep: "deleted" ones, "all", or None)
SHORT = lambda fat, first: [(first, fat.end)]
LOOP = lambda fat, first: [(fat.chain(first)[1], first)]
INTO_FREE = lambda fat, first: [(first, fat.free_cluster())]
INTO_OTHER = lambda fat, first: [(first, fat.first_cluster("NOTES   TXT"))]
METADATA_CASES = [
    ("fat12-chain-short", "fat12.img", "fat12.manifest.tsv", fat_edit("DEEP    DAT", SHORT),
     "the two copies hold differently, read from the copy the entries agree with", True, None, None),
    ("fat12-chain-loop", "fat12.img", "fat12.manifest.tsv", fat_edit("DEEP    DAT", LOOP),
     "the two copies hold differently, read from the copy the entries agree with", True, None, None),
    ("fat16-chain-into-free", "fat16.img", "fat16.manifest.tsv", fat_edit("ARATHE~1TXT", INTO_FREE),
     "the two copies hold differently, read from the copy the entries agree with", True, None, None),
    ("fat32-chain-into-other-file", "fat32.img", "fat32.manifest.tsv", fat_edit("DEEP    DAT", INTO_OTHER),
     "the two copies hold differently, read from the copy the entries agree with", True, None, None),
    ("fat12-chain-short-both-copies", "fat12.img", "fat12.manifest.tsv", fat_edit("DEEP    DAT", SHORT, True),
     "chain ends before their size", False, None, None),
    ("fat16-chain-loop-both-copies", "fat16.img", "fat16.manifest.tsv", fat_edit("ARATHE~1TXT", LOOP, True),
     "chain comes back to itself", False, None, None),
    ("fat32-folder-chain-short", "fat32.img", "fat32.manifest.tsv", fat_edit("THIRDL~1   ", SHORT),
     "the two copies hold differently, read from the copy the entries agree with", True, None, None),
    ("fat32-folder-chain-short-both-copies", "fat32.img", "fat32.manifest.tsv", fat_edit("THIRDL~1   ", SHORT, True),
     "read as the rest of folders whose chain ends early", True, None, "all"),
    ("fat16-fat-count-flipped", "fat16.img", "fat16.manifest.tsv", lambda image: set_byte(image, 16, 0x42),
     "table copy count damaged (66)", True, None, "all"),
    ("fat32-fat-count-zero", "fat32.img", "fat32.manifest.tsv", lambda image: set_byte(image, 16, 0),
     "table copy count damaged (0)", True, None, "all"),
    ("fat32-fat-size-doubled", "fat32.img", "fat32.manifest.tsv", fat32_fat_size_doubled,
     "table size damaged", True, None, "all"),
    ("fat32-fat-size16-set", "fat32.img", "fat32.manifest.tsv", fat32_fat_size16_set,
     "FAT32 boot sector with a 16-bit FAT size", True, None, "all"),
    ("fat32-second-table-diverted", "fat32.img", "fat32.manifest.tsv", fat_second_table_diverted("DEEP    DAT"),
     "the two copies hold differently", True, None, "all"),
    ("fat16-root-start-zeroed", "fat16.img", "fat16.manifest.tsv", fat_root_start_zeroed(4096),
     "folders in use that no entry reaches, listed under lost and found", False, None, None),
    ("exfat-main-boot-sector-zeroed", "exfat.img", "exfat.manifest.tsv", zero_sector(0),
     "boot sector damaged, backup used", True, None, "all"),
    ("exfat-both-boot-regions-flipped", "exfat.img", "exfat.manifest.tsv", exfat_boot_regions_flipped,
     "found by a search of the whole image", True, None, "all"),
    ("exfat-fat-start-zeroed", "exfat.img", "exfat.manifest.tsv", exfat_fat_start_zeroed,
     "folders whose chain meets a free cluster", False, None, "all"),
    ("exfat-root-zeroed", "exfat.img", "exfat.manifest.tsv", exfat_root_zeroed,
     "root folder damaged: it holds no allocation bitmap or up-case table entry", False, None, None),
    ("exfat-chain-loop", "exfat.img", "exfat.manifest.tsv", exfat_chain_loop("frag", "fragmented.bin"),
     "files whose chain comes back to itself", False, None, None),
    ("exfat-folder-attribute-cleared", "exfat.img", "exfat.manifest.tsv", exfat_folder_attribute_cleared("Docs"),
     "folders whose entry lost its folder attribute", True, None, "all"),
    ("exfat-folder-first-cluster-zeroed", "exfat-folders.img", "exfat-folders.manifest.tsv",
     exfat_folder_first_cluster_zeroed("Reports"), "folders with entries after an end mark", False, None, None),
    ("ext4-size-high-half", "ext4.img", "ext4.manifest.tsv", debugfs("sif /docs/notes.txt size_hi 0xFFFFFFFE"),
     "files whose size lies past any volume", True, None, None),
    ("btrfs-inode-leaf-zeroed", "btrfs.img", "btrfs.manifest.tsv", btrfs_inode_leaf_zeroed,
     "entries whose inode item is gone", False, None, None),
    ("btrfs-inode-leaf-first-copy-zeroed", "btrfs.img", "btrfs.manifest.tsv",
     lambda image: btrfs_inode_leaf_zeroed(image, 1), "damaged in their first copy, read from another", True, None,
     "all"),
    ("btrfs-super-root-nowhere", "btrfs.img", "btrfs.manifest.tsv", btrfs_super_root_nowhere,
     "superblock damaged, copy 1 used", True, None, "all"),
    ("btrfs-inode-key-changed", "btrfs.img", "btrfs.manifest.tsv", btrfs_inode_key_changed,
     "entries whose inode item is gone", False, None, None),
    ("btrfs-data-byte-flipped", "btrfs.img", "btrfs.manifest.tsv", btrfs_data_byte_flipped,
     "unreadable bytes written as zeros", False, None, "all"),
    ("hfs-catalog-leaf-flipped", "hfs.img", "hfs.manifest.tsv", hfs_leaf_flipped, "damaged catalog nodes", False,
     None, None),
    ("hfs-root-index-records-one", "hfs.img", "hfs.manifest.tsv", hfs_root_records_one,
     "not reached from its root", True, None, "all"),
    ("hfs-root-height-doubled", "hfs-patched.img", "hfs-patched.manifest.tsv", hfs_root_height_doubled,
     "catalog tree damaged, leaf nodes read one by one", True, None, "all"),
    ("refs3-metadata-range-zeroed", "refs3.img", "refs3.manifest.tsv", zero_range(421, 676),
     "damaged pages", False, None, None),
    ("reiserfs-counts-huge", "reiserfs-files.img", "reiserfs-files.manifest.tsv", reiserfs_counts_huge,
     "volume reaches past the end of its source", True, None, "all"),
    ("reiserfs-child-past-volume", "reiserfs-work1.img", "reiserfs-work1.p0.manifest.tsv", reiserfs_child_past_volume,
     "tree child pointers past the volume, 1 of their nodes found again", True, None, "all"),
    ("hfs-file-size-negative", "hfs.img", "hfs.manifest.tsv", hfs_size_negative,
     "files whose data fork size cannot be true", False, None, None),
    ("ntfs-record-name-attribute", "ntfs-basic.img", "ntfs-basic.manifest.tsv",
     ntfs_record_edit("file015.txt", lambda attribute: attribute + 20), "whose file name does not decode", True, None, None),
    ("ntfs-record-base-reference", "ntfs-basic.img", "ntfs-basic.manifest.tsv", ntfs_record_edit("file015.txt", 0x27),
     "MFT records in use whose header is damaged", True, None, "all"),
    ("ntfs-record-fixup-torn", "ntfs-basic.img", "ntfs-basic.manifest.tsv", ntfs_record_edit("file015.txt", 510),
     "fail their fixup", False, None, None),
    # A metafile's name attribute (of $BadClus, a file of 0 bytes) whose value length is cut: named from the root's index.
    ("ntfs-metafile-name-length-cut", "ntfs-basic.img", "ntfs-basic.manifest.tsv",
     ntfs_record_edit("$BadClus", lambda attribute: attribute + 16, first=0), "whose file name does not decode", True,
     None, "all"),
    # A record the $MFT bitmap has in use whose header says deleted: its file is listed deleted, and that is said.
    ("ntfs-record-in-use-flag-cleared", "ntfs-basic.img", "ntfs-basic.manifest.tsv",
     ntfs_record_edit("file015.txt", 22, to=0), "whose header says deleted", True, None, None),
    ("ntfs-attribute-list-runs-broken", "ntfs-basic.img", "ntfs-basic.manifest.tsv", ntfs_attribute_list_runs_broken,
     "attribute list cannot be read whole", False, None, None),
    # The file's name attribute names a parent record that holds no folder: written under lost and found.
    ("ntfs-record-parent-changed", "ntfs-basic.img", "ntfs-basic.manifest.tsv",
     ntfs_record_edit("file015.txt", lambda attribute: attribute + 24), "placed under lost and found", False,
     "Lost and found/Folder ", None),
    # The object ID table's internal node: an entry leading past the page, one to an empty row past the rows;
    # the leaf it lost is read as deleted, its folders' files listed deleted.
    ("refs3-index-entry-past-page", "refs3.img", "refs3.manifest.tsv", refs_page_edit(104, 2, "index[0]", 0x8020),
     "key index entries leading outside their node's rows", False, None, "all"),
    ("refs3-index-entry-past-rows", "refs3.img", "refs3.manifest.tsv", refs_page_edit(104, 2, "index[1]", 0x1C0),
     "key index entries leading outside their node's rows", False, None, "all"),
    # Docs' leaf: the row of notes.txt with its key in the row's header, then with its value there; the file
    # is listed deleted from an older copy of the page.
    ("refs1-row-key-in-header", "refs1.img", "refs1.manifest.tsv", refs_page_edit(37, 0x701, "row[1].key_offset", 3),
     "rows whose key or value lies outside them", False, None, "all"),
    ("refs1-row-value-in-header", "refs1.img", "refs1.manifest.tsv",
     refs_page_edit(37, 0x701, "row[1].value_offset", 0), "rows whose key or value lies outside them", False, None,
     "all"),
    ("exfat-control-character-name", "exfat.img", "exfat.manifest.tsv", exfat_control_name,
     "names with control characters, kept as they are", False, "\\x01", None),
    ("ext2-inode-table-off-by-one", "ext2-1k.img", "ext2-1k.manifest.tsv", ext_inode_table_plus_one(0),
     "placing their tables wrong, backup's places used", True, None, "all"),
    ("ext4-inode-table-off-by-one", "ext4.img", "ext4.manifest.tsv", ext_inode_table_plus_one(1),
     "placing their tables wrong, backup's places used", True, None, "all"),
    ("ufs1-folder-mode-regular", "ufs1.img", "ufs.manifest.tsv", ufs1_folder_mode_regular,
     "folders whose inode's mode is not a folder's", True, None, "all"),
    ("ufs1-control-character-name", "ufs1.img", "ufs.manifest.tsv", ufs_control_name(False),
     "names with control characters, kept as they are", False, "\\x01", None),
    ("ufs2-control-character-name", "ufs2.img", "ufs.manifest.tsv", ufs_control_name(True),
     "names with control characters, kept as they are", False, "\\x01", None),
    ("ext3-journal-feature-cleared", "ext3.img", "ext3.manifest.tsv", debugfs("feature -has_journal"),
     "journal not named by the superblock", True, None, "deleted"),
    ("ext4-inode-mode-impossible", "ext4.img", "ext4.manifest.tsv", debugfs("sif /big/indirect.bin mode 0170644"),
     "inodes in use whose mode names no kind", True, None, "all"),
    # A folder's mode gives a socket (its record says folder): read as the folder its first block names.
    ("ext3-folder-mode-socket", "ext3.img", "ext3.manifest.tsv", debugfs("sif /big mode 0140755"),
     "another than their name's, read as their name's kind", True, None, "all"),
    # A file's inode says FIFO of 0 bytes: its record's kind cannot be read, the file is named.
    ("ext4-file-mode-fifo", "ext4.img", "ext4.manifest.tsv",
     debugfs_all("sif /docs/notes.txt mode 010644", "sif /docs/notes.txt size 0"),
     "names whose type their inode's mode contradicts", False, None, None),
    ("ext4-first-extent-unwritten-checksum-wrong", "ext4.img", "ext4.manifest.tsv",
     ext_first_extent_unwritten("/docs/notes.txt"), "inodes in use failing their checksum", True, None, "all"),
    ("ext3-block-pointer-into-free-block", "ext3.img", "ext3.manifest.tsv",
     ext_block_pointer_into_free_block("/docs/nested/deeper/deep.dat", 2),
     "files or folders holding blocks the block bitmap calls free", False, None, "all"),
    ("ext2-names-control-characters", "ext2-1k.img", "ext2-1k.manifest.tsv",
     ext_names_control_characters(["file-00-with-a-longer-name.txt", "file-01-with-a-longer-name.txt"]),
     "names of control characters only", False, "many/\\x01\\x02", None),
    ("ext4-journal-inode-out-of-range", "ext4.img", "ext4.manifest.tsv", debugfs("ssv journal_inum 4000000"),
     "journal inode number damaged", True, None, "deleted"),
    ("xfs-root-fork-offset", "xfs5.img", "xfs5.manifest.tsv", xfs_root_forkoff,
     "inodes whose attribute fork offset cuts their data fork", True, None, "all"),
    # The folders in other groups, found in the inode trees, are listed under lost and found.
    ("xfs-log-then-root-chunk-zeroed", "xfs5.img", "xfs5.manifest.tsv", xfs_log_then_root_chunk_zeroed,
     "folders in use that no folder names, listed in the lost and found", False, "Lost and found/Folder ", None),
    ("apfs-container-map-root-tail-zeroed", "apfs.img", "apfs.manifest.tsv", apfs_container_map_root_tail_zeroed,
     "volume superblocks found by a search", True, None, "all"),
    ("apfs-map-and-tree-roots-toc-changed", "apfs.img", "apfs.manifest.tsv", apfs_map_and_tree_roots_toc_changed,
     "2 damaged tree nodes (2 out of range); 1 volume superblocks found by a search", True, None, None),
    ("apfs-metadata-range-zeroed", "apfs.img", "apfs.manifest.tsv", apfs_metadata_range_zeroed,
     "volumes the container lists that could not be found", True, None, None),
    # The name lived only in the zeroed sector: the volume is listed under its number.
    ("apfs-volume-name-sector-zeroed", "apfs-cs.img", "apfs-cs.manifest.tsv",
     apfs_volume_name_sector_zeroed_snapshot_oid_zeroed, "1 volume superblocks failing their checksum", True, None,
     None),
]


def listed_paths(tsv, deleted_only, prefix=""):
    with open(tsv, encoding="utf-8", errors="replace") as f:
        rows = [row.rstrip("\n").split("\t") for row in f]
    return {r[0][len(prefix):] for r in rows if len(r) == 6 and r[0].startswith(prefix) and (r[3] == "1" or not deleted_only)}


def check_metadata(bench, fixtures, work, fixture, manifest, damage, reason, whole, listed, keeps):
    image = os.path.join(work, "damaged.img")
    sound = unpack(fixtures, work, fixture)
    shutil.copyfile(sound, image)
    damage(image)
    expected = live_files(os.path.join(fixtures, manifest))
    # A volume found by a search of the image is listed as a disk's first volume.
    prefix = getattr(damage, "prefix", "")
    problems, lost, analysed = check_recovery(bench, image, os.path.join(work, "out"), expected, prefix, True)
    if analysed is None:
        return problems
    lines = volume_lines(analysed.stdout)
    if getattr(damage, "when_read", False):
        # Only a read of the file's data tells (analyse reads none): recover names the file, with why.
        rec = run([bench, "recover", image, os.path.join(work, "out-again")])
        if not re.search(r"^incomplete: .*%s" % re.escape(reason), rec.stderr, re.M):
            problems.append("recover names no file for %r: %s" % (reason, rec.stderr.strip()[-300:]))
    elif not lines or not all("damaged=yes" in line for line in lines):
        problems.append("analyse says: %s" % " | ".join(lines))
    if not getattr(damage, "when_read", False) and ("is damaged: " not in analysed.stderr or reason not in analysed.stderr):
        problems.append("no reason %r on stderr: %s" % (reason, analysed.stderr.strip()[-300:]))
    if whole and lost:
        problems.append("%d files not written whole" % lost)
    if listed:
        with open(os.path.join(work, "out.tsv"), encoding="utf-8", errors="replace") as f:
            rows = [row.split("\t")[0] for row in f if row.startswith(listed)]
        if len(rows) < 2:
            problems.append("the TSV lists %r under %s" % (rows, listed))
    if keeps:
        run([bench, "analyse", sound, "--tsv", os.path.join(work, "sound.tsv")])
        wanted = listed_paths(os.path.join(work, "sound.tsv"), keeps == "deleted")
        missing = sorted(wanted - listed_paths(os.path.join(work, "out.tsv"), False, prefix))
        if not wanted or missing:
            problems.append("%d of %d %s paths of the sound image not listed: %s"
                            % (len(missing), len(wanted), keeps, ", ".join(missing[:8])))
    return problems


# Whole disks: partition 1 the FAT32 fixture, partition 2 the ext4 one, with
# three partitions partition 3 the exFAT one, each at a MiB boundary.
def make_disk(fixtures, work, style, count, ext4=None):
    """A disk of the fixtures' volumes (style mbr, gpt, or mbr-logical: partition
    2 a logical one, its extended partition starting 1 MiB before it)."""
    parts = [unpack(fixtures, work, "fat32.img"), ext4 or unpack(fixtures, work, "ext4.img")]
    if count == 3:
        parts.append(unpack(fixtures, work, "exfat.img"))
    image = os.path.join(work, "disk-%s.img" % style)
    starts, at = [], MiB
    for k, p in enumerate(parts):
        at += MiB if style == "mbr-logical" and k == 1 else 0
        starts.append(at)
        at += (os.path.getsize(p) + MiB - 1) // MiB * MiB
    size = at + MiB
    with open(image, "wb") as f:
        f.truncate(size)
    if style == "mbr-logical":
        table = "label: dos\nstart=%d, size=%d, type=c\nstart=%d, type=5\nstart=%d, size=%d, type=83\n" % (
            starts[0] // 512, os.path.getsize(parts[0]) // 512, (starts[1] - MiB) // 512, starts[1] // 512,
            os.path.getsize(parts[1]) // 512)
        subprocess.run(["sfdisk", "-q", image], input=table, text=True, check=True, stdout=subprocess.DEVNULL)
    elif style == "mbr":
        table = "label: dos\n" + "".join(
            "start=%d, size=%d, type=%s\n" % (s // 512, os.path.getsize(p) // 512, t)
            for s, p, t in zip(starts, parts, ["c", "83", "7"]))
        subprocess.run(["sfdisk", "-q", image], input=table, text=True, check=True, stdout=subprocess.DEVNULL)
    else:
        args = ["sgdisk"]
        for i, (s, p) in enumerate(zip(starts, parts), 1):
            args += ["-n", "%d:%d:%d" % (i, s // 512, (s + os.path.getsize(p)) // 512 - 1)]
        args += ["-t", "1:0700", "-t", "2:8300"] + (["-t", "3:0700"] if count == 3 else []) + [image]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(image, "r+b") as f:
        for s, p in zip(starts, parts):
            f.seek(s)
            with open(p, "rb") as src:
                shutil.copyfileobj(src, f)
    return image, starts


def expected_disk(fixtures, style, volumes):
    """volumeK/path -> sha256 for the volumes listed (K: their place in the bench's list)."""
    manifests = ["fat32.manifest.tsv", "ext4.manifest.tsv", "exfat.manifest.tsv"]
    out = {}
    for k, index in enumerate(volumes):
        for path, digest in live_files(os.path.join(fixtures, manifests[index])).items():
            out["volume%d/%s" % (k, path)] = digest
    return out


def check_disk(bench, fixtures, work, style, damage, count):
    ext4 = None
    if damage == "desc-size":
        ext4 = os.path.join(work, "ext4-desc63.img")
        shutil.copyfile(unpack(fixtures, work, "ext4.img"), ext4)
        # debugfs writes the superblock with its checksum made again.
        subprocess.run(["debugfs", "-w", "-R", "ssv desc_size 63", ext4], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    image, starts = make_disk(fixtures, work, style, count, ext4)
    if damage == "cut":
        # Past the middle of partition 2, so that partition 3 lies past the end.
        os.truncate(image, starts[1] + os.path.getsize(unpack(fixtures, work, "ext4.img")) // 2 // MiB * MiB)
    elif damage in ("claims-huge", "claims-huge-wiped"):
        # Partition 2's entry claims 0xFFFF0000 sectors: its file system fits, the entry does not.
        # Wiped, nothing is recognised there: the search of it ends where the image does.
        with open(image, "r+b") as f:
            f.seek(446 + 16 + 12)
            f.write((0xFFFF0000).to_bytes(4, "little"))
            if damage == "claims-huge-wiped":
                f.seek(starts[1])
                f.write(bytes(os.path.getsize(unpack(fixtures, work, "ext4.img"))))
    elif damage == "extended-past-end":
        # The extended partition's entry starts past the image's end (its top bit set, as the
        # campaign's change did): the chain of logical partitions cannot be read.
        with open(image, "r+b") as f:
            f.seek(446 + 16 + 8)
            start = int.from_bytes(f.read(4), "little")
            f.seek(446 + 16 + 8)
            f.write((start | 0x80000000).to_bytes(4, "little"))
    elif damage == "entry-short":
        # Partition 2's entry cut to 4 sectors: the ext4 volume there runs past it.
        with open(image, "r+b") as f:
            f.seek(446 + 16 + 12)
            f.write((4).to_bytes(4, "little"))
    elif damage in ("type-zero", "type-zero-wiped"):
        with open(image, "r+b") as f:
            f.seek(446 + 16 + 4)
            f.write(b"\0")
            if damage == "type-zero-wiped":
                # The whole extent: ext is recognised by a superblock copy too.
                f.seek(starts[1])
                f.write(bytes(os.path.getsize(unpack(fixtures, work, "ext4.img"))))
    problems = []
    analysed = run([bench, "analyse", image])
    lines = volume_lines(analysed.stdout)
    at = {int(re.search(r"first-sector=(\d+)", l).group(1)): l for l in lines}
    second = at.get(starts[1] // 512)
    if damage == "type-zero-wiped":
        # An unused entry over nothing recognisable stays unused.
        if second is not None or len(lines) != 1:
            problems.append("an unused entry is shown: %s" % " | ".join(lines))
        return problems
    if second is None:
        return ["partition 2 (sector %d) is not shown: %s" % (starts[1] // 512, " | ".join(lines))]
    if damage == "claims-huge-wiped":
        if "filesystem=unknown" not in second or "damaged=yes" not in second:
            problems.append("partition 2 wiped, claiming 0xFFFF0000 sectors: %s" % second)
        problems += check_recovery(bench, image, os.path.join(work, "out"), expected_disk(fixtures, style, [0]))[0]
        return problems
    if damage == "claims-huge":
        # Listed, and named damaged for its entry.
        if "filesystem=ext4" not in second or "damaged=yes" not in second:
            problems.append("partition 2 claiming 0xFFFF0000 sectors: %s" % second)
        expected = expected_disk(fixtures, style, [0, 1])
        problems += check_recovery(bench, image, os.path.join(work, "out"), expected)[0]
        return problems
    if damage == "extended-past-end":
        # The logical volume is found in the gap the lost chain leaves; the extended entry is shown past the end.
        if "filesystem=ext4" not in second or "damaged=yes" not in second:
            problems.append("the logical ext4 volume: %s" % second)
        if "unallocated space" not in analysed.stderr or "lies past the end of its source" not in analysed.stderr:
            problems.append("no reasons for the chain: %s" % analysed.stderr.strip()[-400:])
        problems += check_recovery(bench, image, os.path.join(work, "out"), expected_disk(fixtures, style, [0, 1]))[0]
        return problems
    if damage == "entry-short":
        # Listed at its entry, read to the volume's own size, and named damaged for its entry.
        if "filesystem=ext4" not in second or "damaged=yes" not in second:
            problems.append("partition 2 whose entry holds 4 sectors: %s" % second)
        if "runs past its partition entry" not in analysed.stderr:
            problems.append("no reason for partition 2: %s" % analysed.stderr.strip()[-300:])
        problems += check_recovery(bench, image, os.path.join(work, "out"), expected_disk(fixtures, style, [0, 1]))[0]
        return problems
    if damage == "type-zero":
        # An entry whose type byte is 0 but whose extent holds ext4 is still a partition.
        if "filesystem=ext4" not in second or "damaged=no" not in second:
            problems.append("partition 2 with type 0: %s" % second)
    else:
        if "damaged=yes" not in second:
            problems.append("partition 2 not shown damaged: %s" % second)
        if not re.search(r"volume \d+ of .* is damaged: \S", analysed.stderr) and "no file system" not in analysed.stderr:
            problems.append("no reason on stderr: %s" % analysed.stderr.strip()[-300:])
    if damage == "cut" and count == 3:
        # Partition 3 starts past the end of the image: shown, damaged, and named by recover.
        third = at.get(starts[2] // 512)
        if third is None or "damaged=yes" not in third or "filesystem=unknown" not in third:
            problems.append("partition 3 (sector %d) past the end: %s" % (starts[2] // 512, third))
        elif not re.search(r"volume %s of .* is damaged: partition lies past the end of its source"
                           % re.search(r"volume=(\d+)", third).group(1), analysed.stderr):
            problems.append("no reason for partition 3: %s" % analysed.stderr.strip()[-300:])
        rec = run([bench, "recover", image, os.path.join(work, "out3")])
        shutil.rmtree(os.path.join(work, "out3"), ignore_errors=True)
        if rec.returncode == 0 or "partition at sector %d lies past the end" % (starts[2] // 512) not in rec.stderr:
            problems.append("recover (%d) does not name partition 3: %s" % (rec.returncode, rec.stderr.strip()[-300:]))
    if damage in ("cut", "type-zero"):
        # The files of the FAT32 volume come back whole; anything else written not whole is named.
        expected = expected_disk(fixtures, style, [0])
        p, _, _ = check_recovery(bench, image, os.path.join(work, "out"), expected)
        problems += p
    return problems


# (name, table style, damage, partitions)
DISK_CASES = [
    ("mbr-desc-size", "mbr", "desc-size", 2),
    ("mbr-cut", "mbr", "cut", 2),
    ("mbr-cut-third-past-end", "mbr", "cut", 3),
    ("mbr-type-zero", "mbr", "type-zero", 2),
    ("mbr-type-zero-wiped", "mbr", "type-zero-wiped", 2),
    ("mbr-claims-huge", "mbr", "claims-huge", 2),
    ("mbr-claims-huge-wiped", "mbr", "claims-huge-wiped", 2),
    ("mbr-entry-cut-short", "mbr", "entry-short", 2),
    ("mbr-extended-past-end", "mbr-logical", "extended-past-end", 2),
    ("gpt-cut", "gpt", "cut", 3),
]


# --- What the bench verbs say beyond one volume's damage -----------------------

def carve_fragmented_jpegs(bench, fixtures, work):
    """JPEGs mtools wrote around a text file: carved as their bytes from the
    start to the end marker, which hold the text too; never counted whole.
    The whole copies of the same pictures are carved whole, exactly."""
    image = unpack(fixtures, work, "carver-fragments.img")
    manifest = {}
    for line in open(os.path.join(fixtures, "carver-fragments.manifest.tsv"), encoding="utf-8"):
        if not line.startswith("#"):
            sector, name, _, size, digest, ending = line.rstrip("\n").split("\t")[:6]
            manifest[int(sector)] = (name, int(size), digest, ending)
    out, tsv = os.path.join(work, "carved"), os.path.join(work, "carved.tsv")
    shutil.rmtree(out, ignore_errors=True)
    carved = run([bench, "carve", image, out, "--tsv", tsv])
    problems = []
    rows = {}
    for line in open(tsv, encoding="utf-8"):
        sector, name, size, _, state = line.rstrip("\n").split("\t")
        rows[int(sector)] = (name, int(size), state)
    for sector, (name, size, digest, ending) in sorted(manifest.items()):
        if sector not in rows:
            problems.append("%s (sector %d) not carved" % (name, sector))
            continue
        carved_name, carved_size, state = rows[sector]
        written = os.path.join(out, "jpg", carved_name)
        exact = carved_size == size and os.path.exists(written) and sha256(written) == digest
        if state == "whole" and not exact:
            problems.append("%s carved as %d bytes, other than its own, and counted whole" % (name, carved_size))
        if ending == "exact" and not (exact and state == "whole"):
            problems.append("%s, whole on the volume, carved %s as %d bytes" % (name, state, carved_size))
    if carved.returncode != 1:
        problems.append("carve exits %d with files it could not confirm, not 1" % carved.returncode)
    return problems


def recover_into_unmakeable_folder(bench, fixtures, work):
    """An output folder that cannot be made: its one error, nothing else named, the failed exit."""
    image = unpack(fixtures, work, "fat12.img")
    blocker = os.path.join(work, "a-file")
    with open(blocker, "w") as f:
        f.write("in the way\n")
    rec = run([bench, "recover", image, os.path.join(blocker, "out")])
    problems = []
    errors = [line for line in rec.stderr.splitlines() if line.strip()]
    if len(errors) != 1 or "cannot be made" not in errors[0]:
        problems.append("recover says %d lines: %s" % (len(errors), " | ".join(errors[:4])))
    if rec.returncode != 2:
        problems.append("recover exits %d, not 2" % rec.returncode)
    return problems


BENCH_CASES = [
    ("carve-fragmented-jpegs", carve_fragmented_jpegs),
    ("recover-into-unmakeable-folder", recover_into_unmakeable_folder),
]


def all_cases(bench, fixtures, work):
    """Every case as (name, run), run() giving its problems."""
    for name, fixture, manifest, percent in cut_cases(fixtures):
        yield name, lambda f=fixture, m=manifest, p=percent: check_cut(bench, fixtures, work, f, m, p)
    for name, fixture, manifest, damage, reason, whole, listed, keeps in METADATA_CASES:
        yield name, lambda a=(fixture, manifest, damage, reason, whole, listed, keeps): check_metadata(
            bench, fixtures, work, *a)
    for name, style, damage, count in DISK_CASES:
        yield name, lambda s=style, d=damage, c=count: check_disk(bench, fixtures, work, s, d, c)
    for name, check in BENCH_CASES:
        yield name, lambda c=check: c(bench, fixtures, work)


def main():
    args = sys.argv[1:]
    part, parts = 1, 1
    if args and args[0] == "--part":
        part, parts = (int(x) for x in args[1].split("/"))
        args = args[2:]
    if len(args) < 2 or not 1 <= part <= parts:
        print(__doc__, file=sys.stderr)
        return 2
    bench, fixtures = args[0], args[1]
    wanted = set(args[2:])
    failed = 0
    with tempfile.TemporaryDirectory(prefix="damage-cut-") as work:
        for index, (name, run) in enumerate(all_cases(bench, fixtures, work)):
            if (wanted and name not in wanted) or index % parts != part - 1:
                continue
            problems = run()
            print("%s %s" % ("FAIL" if problems else "ok  ", name))
            for p in problems:
                print("    " + p)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
