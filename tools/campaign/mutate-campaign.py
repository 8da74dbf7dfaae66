#!/usr/bin/env python3
"""Mutation campaign: damaged copies of the fixtures through tarnwick-bench.

For each kind (a table row below: fixtures, how to prepare them, mutators and
how Sleuth Kit lists them) it makes --count mutated images, reproducible from
--seed, and runs `tarnwick-bench analyse IMAGE --tsv FILE` and
`tarnwick-bench recover IMAGE OUTDIR` of a sanitizer build on each, under a
time limit and a peak-memory limit, then `fls -r -p` (through `mmls` offsets
for whole disks). It reports crashes, hangs, memory over the limit, files
written outside the output folder, and how much of the unmutated image's live
paths each listing keeps. Images that fail are kept with their logs under
OUT/findings/. Standard library only; see docs/damaged-input.md.
"""

import argparse
import binascii
import concurrent.futures
import dataclasses
import json
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
FIXTURES = os.path.join(REPO, "tests", "fixtures")
MiB = 1024 * 1024
SECTOR = 512


# --------------------------------------------------------------------------
# Image structure: the places a typed mutator edits.

@dataclasses.dataclass
class Field:
    group: str      # mutator that edits it: ntfs-boot, mft-header, mbr, vmdk-gt ...
    name: str       # e.g. "vol@2048 boot.mft_lcn"
    offset: int     # in the image file
    width: int      # bytes, little-endian integer
    signed: bool = False


@dataclasses.dataclass
class Region:
    group: str      # runlist, vmdk-descriptor, meta
    name: str
    offset: int
    size: int


class Layout:
    """Fields and regions of one base image, found by parsing it once."""

    def __init__(self):
        self.fields = []
        self.regions = []
        self.notes = []
        self.members = []   # (offset, size) of each member in a set's joined bytes

    def add_field(self, group, name, offset, width, signed=False):
        if offset is not None and offset >= 0:
            self.fields.append(Field(group, name, offset, width, signed))

    def add_region(self, group, name, offset, size):
        if offset is not None and offset >= 0 and size > 0:
            self.regions.append(Region(group, name, offset, size))

    def groups(self):
        return {f.group for f in self.fields} | {r.group for r in self.regions}


class RawImage:
    """The image file is the disk or volume: virtual offset = file offset."""

    def __init__(self, data):
        self.data = data
        self.size = len(data)

    def read(self, offset, n):
        return bytes(self.data[offset:offset + n]).ljust(n, b"\0") if 0 <= offset else b"\0" * n

    def locate(self, offset, n):
        return offset if 0 <= offset and offset + n <= len(self.data) else None


class SparseVmdk:
    """A hosted sparse extent (monolithicSparse or streamOptimized), read
    through its grain directory; compressed grains are read but cannot be
    edited in place (locate gives None)."""

    def __init__(self, data):
        self.data = data
        (magic, self.version, self.flags, self.capacity, self.grain, self.desc_off, self.desc_size,
         self.gtes, self.rgd, self.gd, self.overhead) = struct.unpack_from("<IIIQQQQIQQQ", data, 0)
        if magic != 0x564D444B:
            raise ValueError("not a sparse VMDK")
        self.compressed = bool(self.flags & (1 << 16))
        if self.gd == 0xFFFFFFFFFFFFFFFF and len(data) >= 1536:   # stream: the footer has it
            footer = len(data) - 1024
            self.gd = struct.unpack_from("<Q", data, footer + 56)[0]
        self.size = self.capacity * SECTOR
        self.grain_bytes = self.grain * SECTOR
        self.gt_cover = self.gtes * self.grain_bytes
        n_gd = (self.capacity + self.gtes * self.grain - 1) // (self.gtes * self.grain)
        self.gd_entries = [struct.unpack_from("<I", data, self.gd * SECTOR + 4 * i)[0] for i in range(n_gd)]
        self._cache = {}

    def gte_offset(self, grain_index):
        """File offset of the grain table entry of a grain, or None."""
        g, t = divmod(grain_index, self.gtes)
        if g >= len(self.gd_entries) or self.gd_entries[g] == 0:
            return None
        return self.gd_entries[g] * SECTOR + 4 * t

    def grain_sector(self, grain_index):
        at = self.gte_offset(grain_index)
        return struct.unpack_from("<I", self.data, at)[0] if at is not None else 0

    def _grain(self, index):
        if index not in self._cache:
            s = self.grain_sector(index)
            if s <= 1:
                blob = b"\0" * self.grain_bytes
            elif self.compressed:
                size = struct.unpack_from("<I", self.data, s * SECTOR + 8)[0]
                blob = zlib.decompress(bytes(self.data[s * SECTOR + 12:s * SECTOR + 12 + size]))
            else:
                blob = bytes(self.data[s * SECTOR:s * SECTOR + self.grain_bytes])
            self._cache[index] = blob.ljust(self.grain_bytes, b"\0")
        return self._cache[index]

    def read(self, offset, n):
        out = bytearray()
        while n > 0:
            index, within = divmod(offset, self.grain_bytes)
            take = min(n, self.grain_bytes - within)
            out += self._grain(index)[within:within + take] if offset >= 0 else b"\0" * take
            offset += take
            n -= take
        return bytes(out)

    def locate(self, offset, n):
        if self.compressed or offset < 0:
            return None
        index, within = divmod(offset, self.grain_bytes)
        if within + n > self.grain_bytes:
            return None
        s = self.grain_sector(index)
        return s * SECTOR + within if s > 1 else None

    def grain_markers(self):
        """(grain index, file offset of its marker) of every stored compressed grain."""
        if not self.compressed:
            return []
        out = []
        for g, gt in enumerate(self.gd_entries):
            if gt == 0:
                continue
            for t in range(self.gtes):
                s = struct.unpack_from("<I", self.data, gt * SECTOR + 4 * t)[0]
                if s > 1:
                    out.append((g * self.gtes + t, s * SECTOR))
        return out


def u(buf, at, width):
    return int.from_bytes(buf[at:at + width], "little")


# NTFS ---------------------------------------------------------------------

NTFS_BOOT_FIELDS = [  # name, offset, width
    ("bytes_per_sector", 0x0B, 2), ("sectors_per_cluster", 0x0D, 1), ("reserved_sectors", 0x0E, 2),
    ("media", 0x15, 1), ("hidden_sectors", 0x1C, 4), ("total_sectors", 0x28, 8), ("mft_lcn", 0x30, 8),
    ("mftmirr_lcn", 0x38, 8), ("clusters_per_record", 0x40, 1), ("clusters_per_index", 0x44, 1),
    ("oem", 0x03, 8), ("signature", 0x1FE, 2),
]
MFT_HEADER_FIELDS = [
    ("magic", 0x00, 4), ("fixup_offset", 0x04, 2), ("fixup_count", 0x06, 2), ("sequence", 0x10, 2),
    ("link_count", 0x12, 2), ("first_attribute", 0x14, 2), ("flags", 0x16, 2), ("used_size", 0x18, 4),
    ("allocated_size", 0x1C, 4), ("base_record", 0x20, 8), ("next_attribute_id", 0x28, 2),
]
ATTR_COMMON_FIELDS = [("type", 0x00, 4), ("length", 0x04, 4), ("non_resident", 0x08, 1),
                      ("name_length", 0x09, 1), ("name_offset", 0x0A, 2), ("flags", 0x0C, 2)]
ATTR_RESIDENT_FIELDS = [("value_length", 0x10, 4), ("value_offset", 0x14, 2)]
ATTR_NONRESIDENT_FIELDS = [("start_vcn", 0x10, 8), ("last_vcn", 0x18, 8), ("runlist_offset", 0x20, 2),
                           ("compression_unit", 0x22, 2), ("allocated_size", 0x28, 8), ("real_size", 0x30, 8),
                           ("initialized_size", 0x38, 8)]


def decode_runs(buf, start, end):
    """Runs of a run list as (header offset, length bytes, offset bytes, lcn) up to its terminator."""
    runs, at, lcn = [], start, 0
    while at < end and buf[at] != 0:
        nl, no = buf[at] & 15, buf[at] >> 4
        if at + 1 + nl + no > end:
            break
        delta = int.from_bytes(buf[at + 1 + nl:at + 1 + nl + no], "little", signed=True) if no else 0
        lcn += delta
        runs.append((at, nl, no, lcn, u(buf, at + 1, nl)))
        at += 1 + nl + no
    return runs, at


def fixed_up(record, bps):
    """A copy of an MFT record with its update sequence applied (None if it does not check)."""
    rec = bytearray(record)
    fo, fc = u(rec, 4, 2), u(rec, 6, 2)
    if fc < 2 or fo + 2 * fc > len(rec) or (fc - 1) * bps > len(rec):
        return None
    usn = rec[fo:fo + 2]
    for i in range(1, fc):
        end = i * bps - 2
        if rec[end:end + 2] != usn:
            return None
        rec[end:end + 2] = rec[fo + 2 * i:fo + 2 * i + 2]
    return bytes(rec)


def ntfs_volume(reader, base, layout, label):
    """Fields of the NTFS volume at virtual offset BASE; False when there is none."""
    boot = reader.read(base, SECTOR)
    if boot[3:11] != b"NTFS    ":
        return False
    bps, spc_raw = u(boot, 0x0B, 2), boot[0x0D]
    spc = (1 << (256 - spc_raw)) if spc_raw > 128 else spc_raw
    cluster = bps * spc
    total = u(boot, 0x28, 8)
    cpr = boot[0x40]
    record_size = (1 << (256 - cpr)) if cpr > 127 else cpr * cluster
    if not (bps and cluster and 256 <= record_size <= 65536):
        return False
    name = "%s vol@%d" % (label, base // SECTOR)

    def where(v, n):
        return reader.locate(base + v, n)

    for field, at, width in NTFS_BOOT_FIELDS:
        layout.add_field("ntfs-boot", "%s boot.%s" % (name, field), where(at, width), width)
    backup = total * bps
    for field, at, width in NTFS_BOOT_FIELDS:  # the backup copy, picked now and then
        layout.add_field("ntfs-boot-backup", "%s backup-boot.%s" % (name, field), where(backup + at, width), width)
    layout.add_region("meta", name + " boot", where(0, SECTOR), SECTOR)
    layout.add_region("meta", name + " backup-boot", where(backup, SECTOR), SECTOR)

    mft = base + u(boot, 0x30, 8) * cluster
    rec0 = fixed_up(reader.read(mft, record_size), bps)
    if rec0 is None:
        layout.notes.append(name + ": record 0 does not check")
        return True
    # The $MFT's extents, from the run list of its unnamed $DATA.
    extents = []
    for at, length, typ, nonres in walk_attributes(rec0):
        if typ == 0x80 and nonres and rec0[at + 9] == 0:
            ro = u(rec0, at + 0x20, 2)
            runs, _ = decode_runs(rec0, at + ro, at + length)
            extents = [(lcn * cluster, count * cluster) for _, _, no, lcn, count in runs if no]
    records = []
    for start, size in extents:
        for k in range(size // record_size):
            records.append(start + k * record_size)
    records = records[:4096]
    layout.add_region("meta", name + " mft", where(mft - base, min(len(records), 64) * record_size),
                      min(len(records), 64) * record_size)
    for number, offset in enumerate(records):
        raw = reader.read(base + offset, record_size)
        if raw[:4] != b"FILE":
            continue
        rec = fixed_up(raw, bps)
        if rec is None or not (u(rec, 0x16, 2) & 1):
            continue
        # Fields that cross a sector's last two bytes would be undone by the fixup: left out.
        tails = {i * bps - 2 for i in range(1, record_size // bps + 1)}

        def add(group, fname, at, width, rec_offset=offset, number=number):
            if any(t <= at + width - 1 and at <= t + 1 for t in tails):
                return
            layout.add_field(group, "%s mft[%d].%s" % (name, number, fname),
                             reader.locate(base + rec_offset + at, width), width)

        for fname, at, width in MFT_HEADER_FIELDS:
            add("mft-header", fname, at, width)
        for k, (at, length, typ, nonres) in enumerate(walk_attributes(rec)):
            tag = "attr%d(0x%x)" % (k, typ)
            for fname, a, width in ATTR_COMMON_FIELDS:
                add("mft-attr", tag + "." + fname, at + a, width)
            for fname, a, width in (ATTR_NONRESIDENT_FIELDS if nonres else ATTR_RESIDENT_FIELDS):
                add("mft-attr", tag + "." + fname, at + a, width)
            if nonres:
                ro = u(rec, at + 0x20, 2)
                runs, end = decode_runs(rec, at + ro, at + length)
                loc = reader.locate(base + offset + at + ro, end + 1 - (at + ro))
                if runs and loc is not None:
                    layout.add_region("runlist", "%s mft[%d].%s.runs" % (name, number, tag), loc, end + 1 - (at + ro))
    return True


def walk_attributes(rec):
    """(offset, length, type, non-resident) of the attributes of a fixed-up record."""
    at, out = u(rec, 0x14, 2), []
    used = min(u(rec, 0x18, 4), len(rec))
    while 0 < at and at + 16 <= used:
        typ, length = u(rec, at, 4), u(rec, at + 4, 4)
        if typ == 0xFFFFFFFF or length < 16 or at + length > used:
            break
        out.append((at, length, typ, rec[at + 8]))
        at += length
    return out


# Partition tables ------------------------------------------------------------

def partition_table(reader, layout):
    """Fields of the MBR (and its extended chain) and of both GPT headers and
    arrays; the partitions as (first sector, label)."""
    parts = []
    mbr = reader.read(0, SECTOR)
    if mbr[510:512] != b"\x55\xaa":
        return parts
    layout.add_field("mbr", "mbr.signature", reader.locate(510, 2), 2)
    layout.add_region("meta", "mbr", reader.locate(0, SECTOR), SECTOR)
    gpt = False
    tables, seen = [(0, 0)], set()
    while tables and len(seen) < 64:
        table, ext_base = tables.pop(0)
        if table in seen:
            continue
        seen.add(table)
        sec = reader.read(table * SECTOR, SECTOR)
        for i in range(4):
            e = 0x1BE + 16 * i
            typ, start, count = sec[e + 4], u(sec, e + 8, 4), u(sec, e + 12, 4)
            if typ == 0:
                continue
            tag = "%s[%d]" % ("mbr" if table == 0 else "ebr@%d" % table, i)
            for fname, at, width in (("status", 0, 1), ("chs_first", 1, 3), ("type", 4, 1),
                                     ("start", 8, 4), ("size", 12, 4), ("chs_last", 5, 3)):
                layout.add_field("mbr", tag + "." + fname, reader.locate(table * SECTOR + e + at, width), width)
            if typ == 0xEE:
                gpt = True
            elif typ in (0x05, 0x0F, 0x85):
                tables.append((ext_base + start if table else start, ext_base if table else start))
                layout.add_region("meta", "ebr", reader.locate((ext_base + start if table else start) * SECTOR, SECTOR),
                                  SECTOR)
            else:
                parts.append((table + start, tag))
    if gpt:
        last = reader.size // SECTOR - 1
        for which, lba in (("gpt", 1), ("gpt-backup", last)):
            head = reader.read(lba * SECTOR, SECTOR)
            if head[:8] != b"EFI PART":
                continue
            for fname, at, width in (("signature", 0, 8), ("revision", 8, 4), ("header_size", 12, 4),
                                     ("header_crc", 16, 4), ("current_lba", 24, 8), ("backup_lba", 32, 8),
                                     ("first_usable", 40, 8), ("last_usable", 48, 8), ("entries_lba", 72, 8),
                                     ("entry_count", 80, 4), ("entry_size", 84, 4), ("entries_crc", 88, 4)):
                layout.add_field("gpt", "%s.%s" % (which, fname), reader.locate(lba * SECTOR + at, width), width)
            elba, count, esize = u(head, 72, 8), u(head, 80, 4), u(head, 84, 4)
            layout.add_region("meta", which, reader.locate(lba * SECTOR, SECTOR), SECTOR)
            layout.add_region("gpt-array", which + ".entries", reader.locate(elba * SECTOR, count * esize),
                              count * esize)
            for i in range(min(count, 128)):
                e = elba * SECTOR + i * esize
                entry = reader.read(e, esize)
                if entry[:16] == b"\0" * 16:
                    continue
                for fname, at, width in (("type_guid", 0, 8), ("unique_guid", 16, 8), ("first_lba", 32, 8),
                                         ("last_lba", 40, 8), ("attributes", 48, 8), ("name", 56, 8)):
                    layout.add_field("gpt", "%s.entry[%d].%s" % (which, i, fname), reader.locate(e + at, width), width)
                if which == "gpt":
                    parts.append((u(entry, 32, 8), "gpt[%d]" % i))
    return parts


# VMDK ----------------------------------------------------------------------------

VMDK_HEADER_FIELDS = [("version", 4, 4), ("flags", 8, 4), ("capacity", 12, 8), ("grain_size", 20, 8),
                      ("descriptor_offset", 28, 8), ("descriptor_size", 36, 8), ("gtes_per_gt", 44, 4),
                      ("rgd_offset", 48, 8), ("gd_offset", 56, 8), ("overhead", 64, 8),
                      ("unclean_shutdown", 72, 1), ("line_check", 73, 4), ("compress_algorithm", 77, 2)]


def vmdk_layout(vmdk, layout):
    for fname, at, width in VMDK_HEADER_FIELDS:
        layout.add_field("vmdk-header", "header." + fname, at, width)
    layout.add_region("meta", "vmdk header", 0, SECTOR)
    layout.add_region("vmdk-descriptor", "descriptor", vmdk.desc_off * SECTOR, vmdk.desc_size * SECTOR)
    for which, gd in (("gd", vmdk.gd), ("rgd", vmdk.rgd)):
        if not gd:
            continue
        layout.add_region("meta", which, gd * SECTOR, 4 * len(vmdk.gd_entries))
        for i in range(len(vmdk.gd_entries)):
            layout.add_field("vmdk-gd", "%s[%d]" % (which, i), gd * SECTOR + 4 * i, 4)
            gt = u(vmdk.data, gd * SECTOR + 4 * i, 4)
            if gt == 0:
                continue
            layout.add_region("meta", "%s[%d].gt" % (which, i), gt * SECTOR, 4 * vmdk.gtes)
            for t in range(vmdk.gtes):
                layout.add_field("vmdk-gt", "%s[%d].gt[%d]" % (which, i, t), gt * SECTOR + 4 * t, 4)
    for index, at in vmdk.grain_markers():
        layout.add_field("vmdk-marker", "grain[%d].lba" % index, at, 8)
        layout.add_field("vmdk-marker", "grain[%d].size" % index, at + 8, 4)
        layout.add_region("vmdk-deflate", "grain[%d].data" % index, at + 12, max(1, u(vmdk.data, at + 8, 4)))


MD_MAGIC = 0xA92B4EFC
# md 1.x superblock fields (offset in the superblock, width).
MD_FIELDS = [("level", 72, 4), ("layout", 76, 4), ("size", 80, 8), ("chunksize", 88, 4), ("raid_disks", 92, 4),
             ("data_offset", 128, 8), ("data_size", 136, 8), ("super_offset", 144, 8), ("dev_number", 160, 4),
             ("max_dev", 220, 4)]
# LVM2: the label's PV header, the metadata area header and its first location.
LVM_LABEL_FIELDS = [("sector", 8, 8), ("offset", 20, 4)]
LVM_MDA_FIELDS = [("start", 24, 8), ("size", 32, 8), ("raw.offset", 40, 8), ("raw.size", 48, 8),
                  ("raw.checksum", 56, 4)]


def member_layout(layout, data, base):
    """The metadata of one RAID or LVM2 member whose bytes start at base."""
    size = len(data)
    layout.add_region("meta", "member@%d first MiB" % base, base, min(size, MiB))
    for at in (4096, 0, (size & ~4095) - 8192 if size > 8192 else None):
        if at is not None and 0 <= at <= size - 256 and u(data, at, 4) == MD_MAGIC and u(data, at + 4, 4) == 1:
            for name, off, width in MD_FIELDS:
                layout.add_field("md-super", "member@%d md.%s" % (base, name), base + at + off, width)
            layout.add_region("meta", "member@%d md superblock" % base, base + at, 4096)
            break
    for sector in range(4):
        at = sector * SECTOR
        if data[at:at + 8] == b"LABELONE":
            for name, off, width in LVM_LABEL_FIELDS:
                layout.add_field("lvm-label", "member@%d label.%s" % (base, name), base + at + off, width)
            pv = at + u(data, at + 20, 4)
            # The PV header: uuid (32), device size (8), then the data and metadata area lists (offset, size).
            for k in range(6):
                layout.add_field("lvm-label", "member@%d pv.area[%d]" % (base, k), base + pv + 40 + 8 * k, 8)
            break
    if data[4096 + 4:4096 + 20] == b" LVM2 x[5A%r0N*>":
        for name, off, width in LVM_MDA_FIELDS:
            layout.add_field("lvm-mda", "member@%d mda.%s" % (base, name), base + 4096 + off, width)


def members_layout(members):
    """The Layout of a member set, its members' bytes joined in order."""
    layout = Layout()
    base = 0
    for data in members:
        layout.members.append((base, len(data)))
        member_layout(layout, data, base)
        base += len(data)
    return layout


def md_checksum_fix(img, layout):
    """Makes every md 1.x superblock's checksum agree with its bytes again."""
    for base, size in layout.members:
        for at in (4096, 0, (size & ~4095) - 8192 if size > 8192 else None):
            sb = base + at if at is not None else -1
            if at is None or sb < 0 or sb + 256 > len(img) or u(img, sb, 4) != MD_MAGIC:
                continue
            length = 256 + 2 * min(u(img, sb + 220, 4), 1920)
            if sb + length > len(img):
                continue
            img[sb + 216:sb + 220] = bytes(4)
            total = sum(struct.unpack_from("<%dI" % (length // 4), img, sb))
            if length % 4:
                total += u(img, sb + length - 2, 2)
            csum = ((total & 0xFFFFFFFF) + (total >> 32)) & 0xFFFFFFFF
            struct.pack_into("<I", img, sb + 216, csum)
            break


def mut_md_super(rng, img, layout):
    """A field of an md superblock, its checksum made right again half the time."""
    out = mut_field({"md-super"})(rng, img, layout)
    if out and rng.random() < 0.5:
        md_checksum_fix(img, layout)
        out += " (checksum fixed)"
    return out


def mut_member_cut(rng, img, layout):
    """One member cut short (at its metadata, anywhere or near its end), applied when the set is split."""
    if not layout.members:
        return None
    k = rng.randrange(len(layout.members))
    size = layout.members[k][1]
    how = rng.choice(["anywhere", "half", "tail", "head"])
    new = {"anywhere": rng.randrange(max(1, size)), "half": size // 2,
           "tail": max(0, size - rng.choice([512, 4096, 65536, MiB])), "head": rng.choice([0, 512, 4096, 8192])}[how]
    return "cut member %d to %d bytes (%s)" % (k, new, how), {"cut-member-%d" % k: new}


def split_members(img, layout, side):
    """The members' bytes again, each cut where a mutation said."""
    out = []
    for k, (base, size) in enumerate(layout.members):
        data = img[base:base + size]
        cut = side.get("cut-member-%d" % k)
        if cut is not None:
            data = data[:cut]
        out.append(bytes(data))
    return out


def mut_wipe_table(rng, img, layout):
    """The partition table wiped: its signatures erased as wipefs does, or its sectors zeroed."""
    if len(img) < 68 * SECTOR:
        return None
    last = len(img) // SECTOR - 1
    if rng.random() < 0.5:
        img[510:512] = bytes(2)
        for sector in (1, last):
            if img[sector * SECTOR:sector * SECTOR + 8] == b"EFI PART":
                img[sector * SECTOR:sector * SECTOR + 8] = bytes(8)
        return "wipe-table signatures"
    img[0:34 * SECTOR] = bytes(34 * SECTOR)
    img[(last - 32) * SECTOR:(last + 1) * SECTOR] = bytes(33 * SECTOR)
    return "wipe-table sectors 0..33 and the last 33"


def parse_base(path, container):
    """The Layout of a base image: NTFS volume, whole disk, or VMDK holding a disk."""
    with open(path, "rb") as f:
        data = f.read()
    layout = Layout()
    if container == "vmdk":
        reader = SparseVmdk(data)
        vmdk_layout(reader, layout)
    else:
        reader = RawImage(data)
    if container == "volume":
        for parser in VOLUME_PARSERS:
            if parser(reader, 0, layout, ""):
                break
    else:
        for start, tag in partition_table(reader, layout):
            for parser in VOLUME_PARSERS:
                if parser(reader, start * SECTOR, layout, tag):
                    break
    return layout


REFS_HEADER_FIELDS = [("sectors", 24, 8), ("bytes_per_sector", 32, 4), ("sectors_per_cluster", 36, 4),
                      ("major", 40, 1), ("minor", 41, 1)]
REFS_NODE_FIELDS = [("data_start", 0, 4), ("data_end", 4, 4), ("level", 12, 1), ("index_start", 16, 4),
                    ("index_count", 20, 4)]


def refs_volume(reader, base, layout, label):
    """Fields of the ReFS volume at virtual offset BASE: its header and copy,
    superblocks and checkpoints, and the node header, key index and first
    rows of every tree page; False when there is none."""
    head = reader.read(base, SECTOR)
    if head[3:11] != b"ReFS\0\0\0\0":
        return False
    sectors, bps, major = u(head, 24, 8), u(head, 32, 4), head[40]
    spc = u(head, 36, 4) if major > 1 else 16384 // max(bps, 1)
    cluster = bps * spc
    if bps not in (512, 4096) or not cluster or cluster > 65536:
        return False
    v1 = major <= 1
    page, h = (16384, 48) if v1 else (max(16384, cluster), 80)
    name = "%s refs@%d" % (label, base // SECTOR)

    def where(v, n):
        return reader.locate(base + v, n)

    for copy, at in (("header", 0), ("header-copy", (sectors - 1) * bps)):
        for field, off, width in REFS_HEADER_FIELDS:
            layout.add_field("refs-header", "%s %s.%s" % (name, copy, field), where(at + off, width), width)
        layout.add_region("meta", "%s %s" % (name, copy), where(at, SECTOR), SECTOR)
    clusters = sectors // max(spc, 1)
    for block in (30, clusters - 3, clusters - 2):
        layout.add_region("meta", "%s superblock@%d" % (name, block), where(block * cluster, SECTOR), SECTOR)
    # Tree pages: version 3 by their signature, version 1 by the zero and one of
    # its header; node header fields and the key index of each.
    step = page if v1 else cluster
    for at in range(30 * cluster, sectors * bps - page + 1, step):
        p = reader.read(base + at, page)
        if v1:
            tree = u(p, 0, 8) > 0 and u(p, 16, 8) == 0 and u(p, 32, 8) == 1 and u(p, 40, 8) == 0
            sig = tree and any(p[h:h + 64])
        else:
            sig = p[:4] in (b"MSB+", b"CHKP", b"SUPB")
            tree = p[:4] == b"MSB+"
        if not sig:
            continue
        layout.add_region("meta", "%s page@%d" % (name, at // cluster), where(at, 1024), 1024)
        if not tree:
            continue
        node = h + u(p, h, 4)
        for field, off, width in REFS_NODE_FIELDS:
            layout.add_field("refs-page", "%s page@%d.%s" % (name, at // cluster, field), where(at + node + off, width), width)
        index, count = node + u(p, node + 16, 4), u(p, node + 20, 4)
        for i in range(min(count, 16)):
            if index + 4 * i + 2 <= page:
                layout.add_field("refs-page", "%s page@%d.index[%d]" % (name, at // cluster, i),
                                 where(at + index + 4 * i, 2), 2)
                row = node + u(p, index + 4 * i, 2)
                if row + 16 <= page:
                    for field, off, width in (("size", 0, 4), ("key_offset", 4, 2), ("key_size", 6, 2),
                                              ("value_offset", 10, 2), ("value_size", 12, 2)):
                        layout.add_field("refs-page", "%s page@%d.row[%d].%s" % (name, at // cluster, i, field),
                                         where(at + row + off, width), width)
    return True


HFS_HEADER_FIELDS = [("attributes", 4, 4), ("journal_info", 12, 4), ("block_size", 40, 4),
                     ("total_blocks", 44, 4), ("extents.blocks", 192 + 12, 4), ("extents.start0", 192 + 16, 4),
                     ("extents.count0", 192 + 20, 4), ("catalog.blocks", 272 + 12, 4)]
HFS_NODE_FIELDS = [("next", 0, 4), ("kind", 8, 1), ("height", 9, 1), ("records", 10, 2)]


def hfs_volume(reader, base, layout, label):
    """Fields of the HFS+ volume at virtual offset BASE (integers big-endian,
    edited as bytes): its header and copy with the catalog's extents, and the
    descriptor and first record offsets of every catalog node; False when
    there is none."""
    head = reader.read(base + 1024, SECTOR)
    if head[:2] not in (b"H+", b"HX"):
        return False
    bs, total = struct.unpack(">II", head[40:48])
    if bs < 512 or bs & (bs - 1) or not total:
        return False
    name = "%s hfs@%d" % (label, base // SECTOR)

    def where(v, n):
        return reader.locate(base + v, n)

    for copy, at in (("header", 1024), ("header-copy", total * bs - 1024)):
        for field, off, width in HFS_HEADER_FIELDS:
            layout.add_field("hfs-header", "%s %s.%s" % (name, copy, field), where(at + off, width), width)
        for i in range(8):
            for part, off in (("start", 0), ("count", 4)):
                layout.add_field("hfs-header", "%s %s.catalog.%s%d" % (name, copy, part, i),
                                 where(at + 272 + 16 + 8 * i + off, 4), 4)
        layout.add_region("meta", "%s %s" % (name, copy), where(at, SECTOR), SECTOR)
    start, count = struct.unpack(">II", head[272 + 16:272 + 24])
    node_size = struct.unpack(">H", reader.read(base + start * bs + 14 + 18, 2))[0]
    if node_size < 512 or start + count > total:
        return True
    for k in range(min(count * bs // node_size, 256)):
        at = start * bs + k * node_size
        node = reader.read(base + at, node_size)
        if not any(node[:14]):
            continue
        layout.add_region("meta", "%s node@%d" % (name, k), where(at, node_size), node_size)
        for field, off, width in HFS_NODE_FIELDS:
            layout.add_field("hfs-node", "%s node@%d.%s" % (name, k, field), where(at + off, width), width)
        for i in range(min(struct.unpack(">H", node[10:12])[0], 8)):
            layout.add_field("hfs-node", "%s node@%d.offset[%d]" % (name, k, i),
                             where(at + node_size - 2 * (i + 1), 2), 2)
    return True


UFS_SUPER_FIELDS = [("sblkno", 8, 4), ("cblkno", 12, 4), ("iblkno", 16, 4), ("cgoffset", 24, 4), ("cgmask", 28, 4),
                    ("size", 36, 4), ("ncg", 44, 4), ("bsize", 48, 4), ("fsize", 52, 4), ("frag", 56, 4),
                    ("ipg", 184, 4), ("fpg", 188, 4), ("size2", 1080, 8), ("sblockloc", 1000, 8)]


def ufs_volume(reader, base, layout, label):
    """The UFS superblock's geometry fields, the superblock and the first
    group's header and inode table; False when there is no UFS volume."""
    for at in (8192, 65536):
        sb = reader.read(base + at, 1376)
        magic = sb[1372:1376]
        if magic in (b"\x54\x19\x01\x00", b"\x00\x01\x19\x54", b"\x19\x01\x54\x19", b"\x19\x54\x01\x19"):
            break
    else:
        return False
    big = magic in (b"\x00\x01\x19\x54", b"\x19\x54\x01\x19")
    ufs2 = magic in (b"\x19\x01\x54\x19", b"\x19\x54\x01\x19")
    val = (lambda o: int.from_bytes(sb[o:o + 4], "big")) if big else (lambda o: u(sb, o, 4))
    name = "%s ufs@%d" % (label, base // SECTOR)
    for field, off, width in UFS_SUPER_FIELDS:
        layout.add_field("ufs-super", "%s super.%s" % (name, field), reader.locate(base + at + off, width), width)
    layout.add_region("meta", name + " superblock", reader.locate(base + at, 1376), 1376)
    fsize, iblkno, ipg = val(52), val(16), val(184)
    if 512 <= fsize <= 65536:
        table = min(ipg * (256 if ufs2 else 128), 256 * 1024)
        layout.add_region("meta", name + " group 0 header", reader.locate(base + val(12) * fsize, fsize), fsize)
        layout.add_region("meta", name + " inode table", reader.locate(base + iblkno * fsize, table), table)
        # The first directories and files follow the inode table.
        first = base + iblkno * fsize + ipg * (256 if ufs2 else 128)
        layout.add_region("meta", name + " first data", reader.locate(first, 256 * 1024), 256 * 1024)
    return True


REISERFS_SUPER_FIELDS = [("block_count", 0, 4), ("free_blocks", 4, 4), ("root_block", 8, 4), ("journal_block", 12, 4),
                         ("journal_size", 20, 4), ("block_size", 44, 2), ("tree_height", 68, 2), ("bitmaps", 70, 2),
                         ("version", 72, 2)]


def reiserfs_volume(reader, base, layout, label):
    """The ReiserFS superblock's fields, its root node and the journal's
    start; False when there is no ReiserFS volume."""
    sb = reader.read(base + 65536, 204)
    if b"REISER" not in sb[52:64].upper():
        return False
    name = "%s reiserfs@%d" % (label, base // SECTOR)
    for field, off, width in REISERFS_SUPER_FIELDS:
        layout.add_field("reiserfs-super", "%s super.%s" % (name, field), reader.locate(base + 65536 + off, width), width)
    layout.add_region("meta", name + " superblock", reader.locate(base + 65536, 204), 204)
    bs = u(sb, 44, 2)
    if bs in (1024, 2048, 4096, 8192):
        layout.add_region("meta", name + " root node", reader.locate(base + u(sb, 8, 4) * bs, bs), bs)
        layout.add_region("meta", name + " journal", reader.locate(base + u(sb, 12, 4) * bs, 64 * 1024), 64 * 1024)
    return True


HIKVISION_MASTER_FIELDS = [("disk_size", 72, 8), ("logs", 96, 8), ("logs_size", 104, 8), ("data", 120, 8),
                           ("block_size", 136, 8), ("block_count", 144, 4), ("index1", 152, 8), ("index1_size", 160, 4),
                           ("index2", 168, 8), ("index2_size", 176, 4)]


def hikvision_disk(reader, base, layout, label):
    """The Hikvision master sector's layout fields, its copy and the index
    areas; False when there is no recorder disk."""
    m = reader.read(base + 512, 512)
    if m[16:34].upper() != b"HIKVISION@HANGZHOU":
        return False
    name = "%s hikvision@%d" % (label, base // SECTOR)
    copy = u(m, 96, 8) + u(m, 104, 8)
    for which, at in (("master", 512), ("copy", copy + 512)):
        for field, off, width in HIKVISION_MASTER_FIELDS:
            layout.add_field("hik-master", "%s %s.%s" % (name, which, field), reader.locate(base + at + off, width), width)
        layout.add_region("meta", "%s %s" % (name, which), reader.locate(base + at, SECTOR), SECTOR)
    for area, size in ((u(m, 152, 8), u(m, 160, 4)), (u(m, 168, 8), u(m, 176, 4))):
        if area and size:
            layout.add_region("meta", "%s index@%d" % (name, area), reader.locate(base + area, min(size, 65536)),
                              min(size, 65536))
    return True


APFS_CONTAINER_FIELDS = [("block_size", 36, 4), ("block_count", 40, 8), ("xp_desc_blocks", 104, 4),
                         ("xp_desc_base", 112, 8), ("omap", 160, 8), ("fs_oid0", 184, 8)]
APFS_NODE_FIELDS = [("oid", 8, 8), ("xid", 16, 8), ("type", 24, 2), ("flags", 32, 2), ("level", 34, 2),
                    ("keys", 36, 4), ("toc_offset", 40, 2), ("toc_length", 42, 2)]
APFS_OBJECT_FIELDS = {11: [("tree", 48, 8)], 13: [("alloc", 88, 8), ("omap", 128, 8), ("root_tree", 136, 8)]}


def apfs_volume(reader, base, layout, label):
    """The APFS container superblock's geometry and its checkpoint area, and
    the header, node and pointer fields of every object block (superblock
    copies, object maps, volume superblocks, tree nodes); False when there is
    no container."""
    head = reader.read(base, 4096)
    if head[32:36] != b"NXSB":
        return False
    bs, count = u(head, 36, 4), u(head, 40, 8)
    if bs < 4096 or bs > 65536 or bs % SECTOR or not count:
        return False
    name = "%s apfs@%d" % (label, base // SECTOR)
    for field, off, width in APFS_CONTAINER_FIELDS:
        layout.add_field("apfs-super", "%s nx.%s" % (name, field), reader.locate(base + off, width), width)
    layout.add_region("meta", name + " nx", reader.locate(base, SECTOR), SECTOR)
    found = 0
    for block in range(1, min(count, 1 << 16)):
        at = block * bs
        h = reader.read(base + at, 32)
        if len(h) < 32 or h[25] != 0 or h[24] not in (1, 2, 3, 11, 13) or not any(h[8:24]):
            continue
        found += 1
        if found > 256:
            break
        where = "%s obj@%d" % (name, block)
        layout.add_region("meta", where, reader.locate(base + at, bs), bs)
        for field, off, width in APFS_NODE_FIELDS + APFS_OBJECT_FIELDS.get(h[24], []):
            layout.add_field("apfs-node", "%s.%s" % (where, field), reader.locate(base + at + off, width), width)
    return True


FAT_BOOT_FIELDS = [("bytes_per_sector", 11, 2), ("sectors_per_cluster", 13, 1), ("reserved", 14, 2), ("fats", 16, 1),
                   ("root_entries", 17, 2), ("total16", 19, 2), ("fat_size16", 22, 2), ("total32", 32, 4)]
FAT32_BOOT_FIELDS = [("fat_size32", 36, 4), ("root_cluster", 44, 4), ("backup_boot", 50, 2)]


def fat_volume(reader, base, layout, label):
    """The FAT boot sector's geometry fields (and its FAT32 backup), the
    first sectors of the table and the root folder; False when there is no
    FAT volume."""
    boot = reader.read(base, SECTOR)
    if len(boot) < SECTOR or boot[510:512] != b"\x55\xaa":
        return False
    bps, spc, reserved, fats = u(boot, 11, 2), boot[13], u(boot, 14, 2), boot[16]
    if bps not in (512, 1024, 2048, 4096) or not spc or spc & (spc - 1) or not reserved or not fats:
        return False
    fat32 = u(boot, 22, 2) == 0
    if not fat32 and boot[54:57] != b"FAT" or fat32 and boot[82:85] != b"FAT":
        return False
    name = "%s fat@%d" % (label, base // SECTOR)
    fields = FAT_BOOT_FIELDS + (FAT32_BOOT_FIELDS if fat32 else [])
    copies = [("boot", 0)] + ([("boot-backup", u(boot, 50, 2) * bps)] if fat32 and u(boot, 50, 2) else [])
    for copy, at in copies:
        for field, off, width in fields:
            layout.add_field("fat-boot", "%s %s.%s" % (name, copy, field), reader.locate(base + at + off, width), width)
        layout.add_region("meta", "%s %s" % (name, copy), reader.locate(base + at, SECTOR), SECTOR)
    fat_size = u(boot, 36, 4) if fat32 else u(boot, 22, 2)
    table = reserved * bps
    layout.add_region("meta", name + " table", reader.locate(base + table, min(fat_size * bps, 64 * 1024)),
                      min(fat_size * bps, 64 * 1024))
    data = table + fats * fat_size * bps
    root = ((u(boot, 17, 2) * 32 + bps - 1) // bps) * bps
    # The root folder (FAT12/16) and the first folders of the data area.
    layout.add_region("meta", name + " first folders", reader.locate(base + data, root + 64 * 1024), root + 64 * 1024)
    return True


EXFAT_BOOT_FIELDS = [("volume_length", 72, 8), ("fat_offset", 80, 4), ("fat_length", 84, 4), ("heap_offset", 88, 4),
                     ("cluster_count", 92, 4), ("root_cluster", 96, 4), ("bytes_per_sector_shift", 108, 1),
                     ("sectors_per_cluster_shift", 109, 1), ("fats", 110, 1)]


def exfat_volume(reader, base, layout, label):
    """The exFAT boot sector's layout fields (and the backup boot region's),
    the table and the first clusters of the heap; False when there is none."""
    boot = reader.read(base, SECTOR)
    if boot[3:11] != b"EXFAT   ":
        return False
    shift = boot[108]
    if not 9 <= shift <= 12:
        return False
    bps = 1 << shift
    name = "%s exfat@%d" % (label, base // SECTOR)
    for copy, at in (("boot", 0), ("boot-backup", 12 * bps)):
        for field, off, width in EXFAT_BOOT_FIELDS:
            layout.add_field("exfat-boot", "%s %s.%s" % (name, copy, field), reader.locate(base + at + off, width), width)
        layout.add_region("meta", "%s %s" % (name, copy), reader.locate(base + at, 12 * bps), 12 * bps)
    fat, heap = u(boot, 80, 4) * bps, u(boot, 88, 4) * bps
    layout.add_region("meta", name + " table", reader.locate(base + fat, min(u(boot, 84, 4) * bps, 64 * 1024)),
                      min(u(boot, 84, 4) * bps, 64 * 1024))
    layout.add_region("meta", name + " first clusters", reader.locate(base + heap, 256 * 1024), 256 * 1024)
    return True


BTRFS_SUPER_FIELDS = [("bytenr", 0x30, 8), ("generation", 0x48, 8), ("root", 0x50, 8), ("chunk_root", 0x58, 8),
                      ("log_root", 0x60, 8), ("total_bytes", 0x70, 8), ("root_dir", 0x80, 8),
                      ("num_devices", 0x88, 8), ("sectorsize", 0x90, 4), ("nodesize", 0x94, 4),
                      ("sys_chunk_array_size", 0xa0, 4), ("chunk_root_generation", 0xa8, 8), ("root_level", 0xc6, 1),
                      ("chunk_root_level", 0xc7, 1)]


def btrfs_volume(reader, base, layout, label):
    """The primary Btrfs superblock's fields and its system chunk array, and
    the metadata block group's first nodes; False when there is none."""
    sb = reader.read(base + 65536, 4096)
    if sb[0x40:0x48] != b"_BHRfS_M":
        return False
    name = "%s btrfs@%d" % (label, base // SECTOR)
    for field, off, width in BTRFS_SUPER_FIELDS:
        layout.add_field("btrfs-super", "%s super.%s" % (name, field), reader.locate(base + 65536 + off, width), width)
    layout.add_region("meta", name + " superblock", reader.locate(base + 65536, 4096), 4096)
    # mkfs.btrfs puts the first metadata block group a few MiB in; its nodes
    # carry the volume's id at byte 32.
    fsid, nodesize = sb[0x20:0x30], u(sb, 0x94, 4)
    if 4096 <= nodesize <= 65536:
        found = 0
        for at in range(1 << 20, min(reader.size, 64 << 20), nodesize):
            if reader.read(base + at + 32, 16) == fsid:
                layout.add_region("meta", "%s node@%d" % (name, at), reader.locate(base + at, nodesize), nodesize)
                found += 1
                if found >= 64:
                    break
    return True


EXT_SUPER_FIELDS = [("inodes_count", 0, 4), ("blocks_count", 4, 4), ("first_data_block", 20, 4),
                    ("log_block_size", 24, 4), ("blocks_per_group", 32, 4), ("inodes_per_group", 40, 4),
                    ("magic", 56, 2), ("rev_level", 76, 4), ("inode_size", 88, 2), ("block_group_nr", 90, 2),
                    ("feature_compat", 92, 4), ("feature_incompat", 96, 4), ("feature_ro_compat", 100, 4),
                    ("reserved_gdt_blocks", 206, 2), ("journal_inum", 224, 4), ("desc_size", 254, 2),
                    ("first_meta_bg", 260, 4), ("blocks_count_hi", 336, 4), ("log_groups_per_flex", 372, 1)]
EXT_GROUP_FIELDS = [("block_bitmap", 0, 4), ("inode_bitmap", 4, 4), ("inode_table", 8, 4), ("free_blocks", 12, 2),
                    ("used_dirs", 16, 2), ("flags", 18, 2)]
EXT_INODE_FIELDS = [("mode", 0, 2), ("size", 4, 4), ("links", 26, 2), ("flags", 32, 4), ("block0", 40, 4),
                    ("block1", 44, 4), ("extent_entries", 42, 2), ("extent_depth", 46, 2), ("size_high", 108, 4)]


def ext_volume(reader, base, layout, label):
    """The ext superblock's fields, the first descriptor block's groups, the
    root inode and the first folders' inodes; the superblock, descriptors and
    start of the first inode table as regions. False when there is no ext
    volume."""
    sb = reader.read(base + 1024, 1024)
    if u(sb, 56, 2) != 0xEF53 or u(sb, 24, 4) > 6:
        return False
    bs = 1024 << u(sb, 24, 4)
    name = "%s ext@%d" % (label, base // SECTOR)
    for field, off, width in EXT_SUPER_FIELDS:
        layout.add_field("ext-super", "%s super.%s" % (name, field), reader.locate(base + 1024 + off, width), width)
    layout.add_region("meta", name + " superblock", reader.locate(base + 1024, 1024), 1024)
    desc = u(sb, 254, 2) if u(sb, 96, 4) & 0x80 and u(sb, 254, 2) >= 32 else 32
    table = (1024 // bs + 1) * bs
    layout.add_region("meta", name + " descriptors", reader.locate(base + table, bs), bs)
    for g in range(min(bs // desc, 64)):
        for field, off, width in EXT_GROUP_FIELDS:
            layout.add_field("ext-group", "%s group%d.%s" % (name, g, field),
                             reader.locate(base + table + g * desc + off, width), width)
    inode_table = u(reader.read(base + table + 8, 4), 0, 4)
    inode_size = u(sb, 88, 2) if u(sb, 76, 4) else 128
    if inode_table and 128 <= inode_size <= bs:
        itable = base + inode_table * bs
        layout.add_region("meta", name + " inode table", reader.locate(itable, 256 * 1024), 256 * 1024)
        for ino in (2, 11, 12, 13):  # the root, lost+found and the first folders
            for field, off, width in EXT_INODE_FIELDS:
                layout.add_field("ext-inode", "%s inode%d.%s" % (name, ino, field),
                                 reader.locate(itable + (ino - 1) * inode_size + off, width), width)
    return True


XFS_SUPER_FIELDS = [("blocksize", 4, 4), ("dblocks", 8, 8), ("logstart", 48, 8), ("rootino", 56, 8),
                    ("agblocks", 84, 4), ("agcount", 88, 4), ("logblocks", 96, 4), ("versionnum", 100, 2),
                    ("sectsize", 102, 2), ("inodesize", 104, 2), ("inopblock", 106, 2), ("inopblog", 123, 1),
                    ("agblklog", 124, 1), ("dirblklog", 192, 1)]
XFS_AGI_FIELDS = [("length", 12, 4), ("count", 16, 4), ("root", 20, 4), ("level", 24, 4), ("newino", 32, 4)]
XFS_INODE_FIELDS = [("mode", 2, 2), ("version", 4, 1), ("format", 5, 1), ("size", 56, 8), ("nextents", 76, 4),
                    ("forkoff", 82, 1)]


def xfs_volume(reader, base, layout, label):
    """The XFS superblock's geometry and root, group 0's inode header (AGI),
    the root inode's core; the superblock, group 0's headers and the first
    inode chunk as regions. False when there is no XFS volume."""
    sb = reader.read(base, 512)
    if sb[:4] != b"XFSB":
        return False
    be = lambda b, o, n: int.from_bytes(b[o:o + n], "big")
    name = "%s xfs@%d" % (label, base // SECTOR)
    for field, off, width in XFS_SUPER_FIELDS:
        layout.add_field("xfs-super", "%s super.%s" % (name, field), reader.locate(base + off, width), width)
    sect = be(sb, 102, 2) or 512
    layout.add_region("meta", name + " group 0 headers", reader.locate(base, 4 * sect), 4 * sect)
    for field, off, width in XFS_AGI_FIELDS:
        layout.add_field("xfs-agi", "%s agi.%s" % (name, field), reader.locate(base + 2 * sect + off, width), width)
    root, isize = be(sb, 56, 8), be(sb, 104, 2)
    agblklog, inopblog = be(sb, 124, 1), be(sb, 123, 1)
    if 256 <= isize <= 2048 and root >> (agblklog + inopblog) == 0:
        at = base + root * isize  # group 0: the inode number is its place
        layout.add_region("meta", name + " first inode chunk", reader.locate(at, 64 * isize), 64 * isize)
        for field, off, width in XFS_INODE_FIELDS:
            layout.add_field("xfs-inode", "%s root.%s" % (name, field), reader.locate(at + off, width), width)
    return True


# A later reader adds its parser here: (reader, virtual offset, layout, label) -> recognised.
VOLUME_PARSERS = [ntfs_volume, refs_volume, ufs_volume, reiserfs_volume, hikvision_disk, hfs_volume, apfs_volume,
                  ext_volume, xfs_volume, exfat_volume, btrfs_volume, fat_volume]


# --------------------------------------------------------------------------
# Mutators: each edits a bytearray in place and returns a description, or
# None when the image has nothing for it.

def int_values(rng, old, width, signed=False):
    bits = 8 * width
    top = (1 << bits) - 1
    choices = [
        ("zero", 0), ("ones", top), ("random", rng.getrandbits(bits)), ("plus1", (old + 1) & top),
        ("minus1", (old - 1) & top), ("double", (old * 2) & top), ("half", old >> 1),
        ("high-bit", old | (1 << (bits - 1))), ("small", rng.randrange(0, 17)),
        ("pow2", 1 << rng.randrange(bits)), ("bit-flip", old ^ (1 << rng.randrange(bits))),
        ("max-signed", top >> 1), ("min-signed", 1 << (bits - 1)), ("times-large", (old * rng.choice([7, 255, 4096])) & top),
    ]
    return rng.choice(choices)


def edit_field(rng, img, fields, groups):
    pool = [f for f in fields if f.group in groups and f.offset + f.width <= len(img)]
    if not pool:
        return None
    f = rng.choice(pool)
    old = u(img, f.offset, f.width)
    how, new = int_values(rng, old, f.width, f.signed)
    img[f.offset:f.offset + f.width] = new.to_bytes(f.width, "little")
    return "%s %s: 0x%x -> 0x%x (%s)" % (f.group, f.name, old, new, how)


def mut_field(groups):
    def run(rng, img, layout):
        return edit_field(rng, img, layout.fields, groups)
    return run


def mut_mft_record(groups):
    """An MFT field, most often in record 0 (the $MFT itself) or 5 (the root)."""
    def run(rng, img, layout):
        pool = [f for f in layout.fields if f.group in groups and f.offset + f.width <= len(img)]
        if not pool:
            return None
        pick = rng.random()
        for number in ((0,) if pick < 0.35 else (5,) if pick < 0.45 else ()):
            hit = [f for f in pool if (" mft[%d]." % number) in f.name]
            if hit:
                pool = hit
        return edit_field(rng, img, pool, groups)
    return run


def mut_runlist(rng, img, layout):
    regions = [r for r in layout.regions if r.group == "runlist" and r.offset + r.size <= len(img)]
    if not regions:
        return None
    weights = [8 if " mft[0]." in r.name else 1 for r in regions]  # the $MFT's own runs first
    r = rng.choices(regions, weights)[0]
    buf = img[r.offset:r.offset + r.size]
    runs, end = decode_runs(buf, 0, len(buf))
    at, nl, no, _, _ = rng.choice(runs) if runs else (0, 0, 0, 0, 0)  # an earlier step broke it
    op = rng.choice(["header-random", "header-nibbles", "length-max", "length-negative", "length-zero",
                     "offset-random", "offset-negative", "offset-zero", "early-end", "no-terminator",
                     "byte-random"])
    if op == "header-random":
        buf[at] = rng.randrange(1, 256)
    elif op == "header-nibbles":
        buf[at] = (rng.randrange(0, 9) << 4) | rng.randrange(0, 9)
    elif op in ("length-max", "length-negative", "length-zero") and nl:
        val = {"length-max": (1 << (8 * nl - 1)) - 1, "length-negative": (1 << (8 * nl)) - 1, "length-zero": 0}[op]
        buf[at + 1:at + 1 + nl] = val.to_bytes(nl, "little")
    elif op in ("offset-random", "offset-negative", "offset-zero") and no:
        val = {"offset-random": rng.getrandbits(8 * no), "offset-negative": 1 << (8 * no - 1), "offset-zero": 0}[op]
        buf[at + 1 + nl:at + 1 + nl + no] = val.to_bytes(no, "little")
    elif op == "early-end":
        buf[at] = 0
    elif op == "no-terminator" and end < len(buf):
        buf[end] = rng.choice([0x11, 0x48, 0x88, 0xFF])
    else:
        op = "byte-random"
        at = rng.randrange(len(buf))
        buf[at] = rng.randrange(256)
    img[r.offset:r.offset + r.size] = buf
    return "runlist %s +%d: %s" % (r.name, at, op)


def fix_gpt_crcs(img, layout):
    """Makes both GPT headers' checksums agree again with their (edited) contents."""
    fixed = []
    for which in ("gpt", "gpt-backup"):
        head = [f for f in layout.fields if f.name == which + ".signature"]
        if not head:
            continue
        h = head[0].offset
        if h + SECTOR > len(img):
            continue
        size, elba, count, esize = u(img, h + 12, 4), u(img, h + 72, 8), u(img, h + 80, 4), u(img, h + 84, 4)
        if 0 < count * esize <= 1 * MiB and elba * SECTOR + count * esize <= len(img):
            crc = binascii.crc32(bytes(img[elba * SECTOR:elba * SECTOR + count * esize]))
            img[h + 88:h + 92] = struct.pack("<I", crc)
        if 92 <= size <= SECTOR:
            img[h + 16:h + 20] = b"\0\0\0\0"
            img[h + 16:h + 20] = struct.pack("<I", binascii.crc32(bytes(img[h:h + size])))
            fixed.append(which)
    return fixed


def mut_gpt(rng, img, layout):
    done = edit_field(rng, img, layout.fields, {"gpt"})
    if done and rng.random() < 0.6:
        done += " (checksums made to agree: %s)" % ",".join(fix_gpt_crcs(img, layout))
    return done


def mut_descriptor(rng, img, layout):
    regions = [r for r in layout.regions if r.group == "vmdk-descriptor" and r.offset + r.size <= len(img)]
    if not regions:
        return None
    r = regions[0]
    text = bytes(img[r.offset:r.offset + r.size]).split(b"\0", 1)[0].decode("latin-1")
    lines = text.split("\n")
    extents = [i for i, l in enumerate(lines) if re.match(r"^(RW|RDONLY|NOACCESS)\s", l)]
    op = rng.choice(["extent-size", "extent-type", "extent-access", "extent-file", "extent-many", "extent-drop",
                     "create-type", "ddb-number", "cut", "no-newlines", "garbage-line"])
    if rng.random() < 0.02:  # a FIFO as extent: each such image costs a timeout or more
        op = "extent-fifo"
    side = {}
    if op.startswith("extent") and not extents:
        op = "cut"
    if op == "extent-size":
        i = rng.choice(extents)
        size = rng.choice(["0", "1", "-1", "4294967295", "4294967296", "9223372036854775807",
                           "18446744073709551615", "99999999999999999999999", "abc", str(rng.getrandbits(40))])
        parts = lines[i].split(" ", 2)
        lines[i] = " ".join([parts[0], size] + parts[2:])
        op += "=" + size
    elif op == "extent-type":
        i = rng.choice(extents)
        kind = rng.choice(["FLAT", "ZERO", "VMFS", "VMFSSPARSE", "SESPARSE", "SPARSE2", ""])
        lines[i] = re.sub(r"SPARSE|FLAT", kind, lines[i], count=1)
        op += "=" + kind
    elif op == "extent-access":
        i = rng.choice(extents)
        lines[i] = re.sub(r"^\w+", rng.choice(["RDONLY", "NOACCESS", "XX"]), lines[i])
    elif op in ("extent-file", "extent-fifo"):
        i = rng.choice(extents)
        name = "extent.fifo" if op == "extent-fifo" else rng.choice(
            ["", "../../../etc/hostname", "/dev/zero", "missing.vmdk", "x" * 3000, "a\"b", "."])
        if op == "extent-fifo":
            side[name] = "fifo"
        lines[i] = re.sub(r"\".*\"", lambda m: "\"%s\"" % name, lines[i]) if "\"" in lines[i] else lines[i]
        op += "=" + name[:40]
    elif op == "extent-many":
        i = rng.choice(extents)
        n = rng.choice([2, 16, 200])
        lines[i:i + 1] = [lines[i]] * n
        op += "=%d" % n
    elif op == "extent-drop":
        del lines[rng.choice(extents)]
    elif op == "create-type":
        kind = rng.choice(["monolithicFlat", "twoGbMaxExtentSparse", "vmfs", "custom", "streamOptimized",
                           "monolithicSparse", "", "\"unterminated"])
        lines = [re.sub(r"^createType=.*", "createType=\"%s\"" % kind, l) for l in lines]
        op += "=" + kind
    elif op == "ddb-number":
        lines = [re.sub(r"(ddb\.geometry\.\w+ = )\"\d+\"", r'\1"4294967296"', l) for l in lines]
    elif op == "cut":
        text = "\n".join(lines)
        lines = [text[:rng.randrange(len(text) + 1)]]
    elif op == "no-newlines":
        lines = [" ".join(lines)]
    else:
        lines.insert(rng.randrange(len(lines) + 1), "".join(chr(rng.randrange(32, 127)) for _ in range(80)))
    blob = "\n".join(lines).encode("latin-1")[:r.size]
    img[r.offset:r.offset + r.size] = blob.ljust(r.size, b"\0")
    return ("vmdk-descriptor %s" % op, side)


def mut_gt_pattern(rng, img, layout):
    """A whole grain table rewritten: alternating 0/1 (zero grains), all one grain, or rising garbage."""
    tables = {}
    for f in layout.fields:
        if f.group == "vmdk-gt":
            tables.setdefault(f.name.split(".gt[")[0], []).append(f)
    if not tables:
        return None
    name = rng.choice(sorted(tables))
    pattern = rng.choice(["alternate-0-1", "same-grain", "rising", "beyond-eof"])
    for k, f in enumerate(tables[name]):
        if f.offset + 4 > len(img):
            continue
        first = u(img, tables[name][0].offset, 4) or 1
        val = {"alternate-0-1": k & 1, "same-grain": first, "rising": k * 7 + 2,
               "beyond-eof": len(img) // SECTOR + 1 + k}[pattern]
        img[f.offset:f.offset + 4] = struct.pack("<I", val)
    return "vmdk-gt %s: %s" % (name, pattern)


def mut_gd_alias(rng, img, layout):
    """Capacity multiplied and a new grain directory (at the end of the file)
    whose every entry names one grain table, itself made of alternating
    entries: a few KiB of file declaring millions of grains."""
    if len(img) < SECTOR or u(img, 0, 4) != 0x564D444B:
        return None
    capacity, grain, gtes, gd = u(img, 12, 8), u(img, 20, 8), u(img, 44, 4), u(img, 56, 8)
    if not (capacity and grain and gtes) or gd * SECTOR + 4 > len(img):
        return None
    gt = u(img, gd * SECTOR, 4)
    if gt == 0 or gt * SECTOR + 4 * gtes > len(img):
        return None
    factor = rng.choice([64, 1024, 16384, 262144])
    per_gt = gtes * grain
    entries = min(-(-capacity * factor // per_gt), 1 << 18)
    capacity = entries * per_gt
    pattern = rng.choice(["0/1", "0/grain", "1"])
    first = next((u(img, gt * SECTOR + 4 * t, 4) for t in range(gtes) if u(img, gt * SECTOR + 4 * t, 4) > 1), 1)
    for t in range(gtes):
        val = {"0/1": t & 1, "0/grain": first * (t & 1), "1": 1}[pattern]
        img[gt * SECTOR + 4 * t:gt * SECTOR + 4 * t + 4] = struct.pack("<I", val)
    img += bytes(-len(img) % SECTOR)
    new_gd = len(img) // SECTOR
    img += struct.pack("<I", gt) * entries
    img[12:20] = struct.pack("<Q", capacity)
    img[56:64] = struct.pack("<Q", new_gd)
    img[48:56] = struct.pack("<Q", new_gd)
    told = ""
    regions = [r for r in layout.regions if r.group == "vmdk-descriptor" and r.offset + r.size <= len(img)]
    if regions and rng.random() < 0.5:
        r = regions[0]
        text = bytes(img[r.offset:r.offset + r.size])
        text = re.sub(rb"^(RW|RDONLY) \d+ ", lambda m: m.group(1) + b" %d " % capacity, text, count=1, flags=re.M)
        img[r.offset:r.offset + r.size] = text[:r.size].ljust(r.size, b"\0")
        told = ", descriptor too"
    return "vmdk-gd-alias capacity %d sectors, %d directory entries -> one table (%s)%s" % (
        capacity, entries, pattern, told)


def mut_deflate(rng, img, layout):
    regions = [r for r in layout.regions if r.group == "vmdk-deflate" and r.offset + r.size <= len(img)]
    if not regions:
        return None
    r = rng.choice(regions)
    at = r.offset + rng.randrange(r.size)
    img[at] ^= 1 << rng.randrange(8)
    return "vmdk-deflate %s +%d: bit flipped" % (r.name, at - r.offset)


def meta_offset(rng, img, layout):
    regions = [r for r in layout.regions if r.group in ("meta", "runlist", "gpt-array") and r.offset < len(img)]
    if not regions:
        return rng.randrange(max(1, len(img)))
    r = rng.choice(regions)
    return min(r.offset + rng.randrange(r.size), len(img) - 1)


def mut_flip(meta):
    def run(rng, img, layout):
        if not img:
            return None
        n = rng.choice([1, 1, 2, 4, 8, 32])
        where = []
        for _ in range(n):
            at = meta_offset(rng, img, layout) if meta else rng.randrange(len(img))
            if rng.random() < 0.5:
                img[at] ^= 1 << rng.randrange(8)
            else:
                img[at] = rng.randrange(256)
            where.append(at)
        return "%s %d byte(s) at %s" % ("flip-meta" if meta else "flip", n, ",".join("0x%x" % w for w in where[:8]))
    return run


def mut_zero(ranged):
    def run(rng, img, layout):
        if len(img) < SECTOR:
            return None
        at = meta_offset(rng, img, layout) if rng.random() < 0.6 else rng.randrange(len(img))
        start = at // SECTOR * SECTOR
        count = rng.choice([2, 8, 64, 256, 2048]) if ranged else 1
        end = min(len(img), start + count * SECTOR)
        img[start:end] = bytes(end - start)
        return "zero sectors %d..%d" % (start // SECTOR, (end - 1) // SECTOR)
    return run


def mut_truncate(rng, img, layout):
    size = len(img)
    if size < 2:
        return None
    how = rng.choice(["anywhere", "sector", "tail", "head", "meta"])
    if how == "anywhere":
        new = rng.randrange(size)
    elif how == "sector":
        new = rng.randrange(size // SECTOR) * SECTOR
    elif how == "tail":
        new = max(0, size - rng.choice([1, 511, 512, 4096, 65536]))
    elif how == "head":
        new = rng.choice([0, 1, 511, 512, 1024, 4096])
    else:
        new = meta_offset(rng, img, layout)
    del img[new:]
    return "truncate to %d bytes (%s)" % (new, how)


MUTATORS = {  # name -> function(rng, bytearray, Layout)
    "flip": mut_flip(False),
    "flip-meta": mut_flip(True),
    "ntfs-boot": mut_field({"ntfs-boot"}),
    "ntfs-boot-backup": mut_field({"ntfs-boot-backup"}),
    "mft-header": mut_mft_record({"mft-header"}),
    "mft-attr": mut_mft_record({"mft-attr"}),
    "runlist": mut_runlist,
    "mbr": mut_field({"mbr"}),
    "gpt": mut_gpt,
    "vmdk-header": mut_field({"vmdk-header"}),
    "vmdk-descriptor": mut_descriptor,
    "vmdk-gd": mut_field({"vmdk-gd"}),
    "vmdk-gt": mut_field({"vmdk-gt"}),
    "vmdk-gt-pattern": mut_gt_pattern,
    "vmdk-gd-alias": mut_gd_alias,
    "vmdk-marker": mut_field({"vmdk-marker"}),
    "vmdk-deflate": mut_deflate,
    "refs-header": mut_field({"refs-header"}),
    "refs-page": mut_field({"refs-page"}),
    "hfs-header": mut_field({"hfs-header"}),
    "hfs-node": mut_field({"hfs-node"}),
    "apfs-super": mut_field({"apfs-super"}),
    "apfs-node": mut_field({"apfs-node"}),
    "ufs-super": mut_field({"ufs-super"}),
    "reiserfs-super": mut_field({"reiserfs-super"}),
    "hik-master": mut_field({"hik-master"}),
    "ext-super": mut_field({"ext-super"}),
    "ext-group": mut_field({"ext-group"}),
    "ext-inode": mut_field({"ext-inode"}),
    "xfs-super": mut_field({"xfs-super"}),
    "xfs-agi": mut_field({"xfs-agi"}),
    "xfs-inode": mut_field({"xfs-inode"}),
    "fat-boot": mut_field({"fat-boot"}),
    "exfat-boot": mut_field({"exfat-boot"}),
    "btrfs-super": mut_field({"btrfs-super"}),
    "md-super": mut_md_super,
    "lvm-label": mut_field({"lvm-label"}),
    "lvm-mda": mut_field({"lvm-mda"}),
    "member-cut": mut_member_cut,
    "wipe-table": mut_wipe_table,
    "zero-sector": mut_zero(False),
    "zero-range": mut_zero(True),
    "truncate": mut_truncate,
}

NTFS_MUTATORS = {"flip": 2, "flip-meta": 3, "ntfs-boot": 4, "ntfs-boot-backup": 1, "mft-header": 4,
                 "mft-attr": 4, "runlist": 4, "zero-sector": 2, "zero-range": 2, "truncate": 1}


# --------------------------------------------------------------------------
# Kinds: one row per kind of image. A later reader joins with a row whose
# fixtures hold its file system, the mutators that know its structures (and a
# parser in VOLUME_PARSERS), and how Sleuth Kit lists it ("volume": fls on the
# image; "disk": fls at each mmls partition offset; None: no comparison).

@dataclasses.dataclass
class Kind:
    name: str
    bases: list          # (fixture file in tests/fixtures, conversion or None, weight)
    container: str       # volume, disk, vmdk
    mutators: dict       # name -> weight
    fls: str             # volume, disk or None
    verb: str = "analyse"   # how the volumes are listed: analyse (tables and file systems) or scan (full scan)


KINDS = [
    Kind("ntfs-volume", [("ntfs-basic.img.zst", None, 1), ("ntfs-data.img.zst", None, 1)], "volume",
         NTFS_MUTATORS, "volume"),
    Kind("ntfs-disk", [("disk-ntfs-mbr.img.zst", None, 1), ("disk-ntfs-gpt.img.zst", None, 1)], "disk",
         dict(NTFS_MUTATORS, mbr=4, gpt=4), "disk"),
    # Synthetic ReFS volumes (tools/fixtures/make-refs-fixtures.py); Sleuth Kit has no ReFS.
    Kind("refs-volume", [("refs3.img.zst", None, 2), ("refs1.img.zst", None, 1)], "volume",
         {"flip": 2, "flip-meta": 4, "refs-header": 3, "refs-page": 6, "zero-sector": 2, "zero-range": 2,
          "truncate": 1}, None),
    Kind("refs-disk", [("disk-refs.img.zst", None, 1)], "disk",
         {"flip-meta": 3, "refs-header": 2, "refs-page": 5, "mbr": 3, "zero-range": 1, "truncate": 1}, None),
    # xorriso's HFS+ volume, its journaled HFSX patch, and the Apple-partitioned disk holding it.
    Kind("hfs-volume", [("hfs.img.zst", None, 1), ("hfs-patched.img.zst", None, 2)], "volume",
         {"flip": 2, "flip-meta": 4, "hfs-header": 4, "hfs-node": 6, "zero-sector": 2, "zero-range": 2,
          "truncate": 1}, "volume"),
    Kind("hfs-disk", [("disk-hfs-apm.img.zst", None, 1)], "disk",
         {"flip": 2, "flip-meta": 3, "zero-sector": 2, "zero-range": 2, "truncate": 1}, "disk"),
    # mkapfs's empty containers and the GPT disk holding one; Sleuth Kit reads APFS only as a pool.
    Kind("apfs-volume", [("apfs.img.zst", None, 1), ("apfs-cs.img.zst", None, 1)], "volume",
         {"flip": 2, "flip-meta": 4, "apfs-super": 4, "apfs-node": 6, "zero-sector": 2, "zero-range": 2,
          "truncate": 1}, None),
    Kind("apfs-disk", [("disk-apfs-gpt.img.zst", None, 1)], "disk",
         {"flip-meta": 3, "apfs-node": 3, "gpt": 3, "zero-range": 1, "truncate": 1}, None),
    Kind("ufs-volume", [("ufs1.img.zst", None, 1), ("ufs1-be.img.zst", None, 1), ("ufs2.img.zst", None, 1),
                        ("ufs2-be.img.zst", None, 1)], "volume",
         {"flip": 2, "flip-meta": 4, "ufs-super": 4, "zero-sector": 2, "zero-range": 1, "truncate": 1}, "volume"),
    # mke2fs and kernel-written ext2/3/4 (1 KiB and 4 KiB blocks, flex_bg and meta_bg).
    Kind("ext-volume", [("ext2-1k.img.zst", None, 1), ("ext3.img.zst", None, 1), ("ext4.img.zst", None, 1),
                        ("ext4-groups.img.zst", None, 2), ("ext4-metabg.img.zst", None, 1)], "volume",
         {"flip": 2, "flip-meta": 4, "ext-super": 4, "ext-group": 4, "ext-inode": 4, "zero-sector": 2,
          "zero-range": 2, "truncate": 2}, "volume"),
    # mkfs.xfs v5 and v4; Sleuth Kit 4.11 has no XFS.
    Kind("xfs-volume", [("xfs5.img.zst", None, 1), ("xfs4.img.zst", None, 1)], "volume",
         {"flip": 2, "flip-meta": 4, "xfs-super": 4, "xfs-agi": 2, "xfs-inode": 3, "zero-sector": 2,
          "zero-range": 2, "truncate": 1}, None),
    # Sleuth Kit reads neither ReiserFS nor recorder disks. mkreiserfs's empty volume, and one whose
    # files the kernel of user-mode Linux wrote (make-loose-fixtures.sh).
    Kind("reiserfs-volume", [("reiserfs.img.zst", None, 1), ("reiserfs-files.img.zst", None, 2)], "volume",
         {"flip": 1, "flip-meta": 5, "reiserfs-super": 4, "zero-sector": 1, "zero-range": 1, "truncate": 1}, None),
    Kind("hikvision-disk", [("hikvision.img.zst", None, 2), ("hikvision-index2.img.zst", None, 1)], "volume",
         {"flip": 2, "flip-meta": 4, "hik-master": 4, "zero-sector": 2, "zero-range": 1, "truncate": 1}, None),
    # mtools' FAT12/16/32 volumes (one with deleted files), exfatprogs' exFAT, mkfs.btrfs's volume.
    Kind("fat-volume", [("fat12.img.zst", None, 1), ("fat16.img.zst", None, 1), ("fat32.img.zst", None, 1),
                        ("fat32-deleted.img.zst", None, 1)], "volume",
         {"flip": 2, "flip-meta": 4, "fat-boot": 4, "zero-sector": 2, "zero-range": 2, "truncate": 1}, "volume"),
    Kind("exfat-volume", [("exfat.img.zst", None, 1), ("exfat-deleted.img.zst", None, 1)], "volume",
         {"flip": 2, "flip-meta": 4, "exfat-boot": 4, "zero-sector": 2, "zero-range": 2, "truncate": 1}, "volume"),
    # Sleuth Kit has no Btrfs.
    Kind("btrfs-volume", [("btrfs.img.zst", None, 1)], "volume",
         {"flip": 2, "flip-meta": 5, "btrfs-super": 4, "zero-sector": 2, "zero-range": 1, "truncate": 1}, None),
    # mdadm's arrays as their members (tools/fixtures/make-raid-fixtures.sh); Sleuth Kit reads no md.
    Kind("md-members", [(["raid/r5-ntfs.%d.img.zst" % k for k in range(4)], None, 2),
                        (["raid/r6-fat.%d.img.zst" % k for k in range(5)], None, 1),
                        (["raid/r10-ext4.%d.img.zst" % k for k in range(4)], None, 1),
                        (["raid/r1.%d.img.zst" % k for k in range(2)], None, 1)], "members",
         {"flip": 1, "flip-meta": 3, "md-super": 5, "member-cut": 3, "zero-sector": 1, "zero-range": 2}, None),
    # The lvm2 tools' physical volumes, one volume group per set.
    Kind("lvm-members", [(["lvm/two-fs.%d.img.zst" % k for k in range(2)], None, 2),
                         (["lvm/ext4.%d.img.zst" % k for k in range(2)], None, 1),
                         (["lvm/striped.%d.img.zst" % k for k in range(3)], None, 1),
                         (["lvm/raid5.%d.img.zst" % k for k in range(3)], None, 1)], "members",
         {"flip": 1, "flip-meta": 3, "lvm-label": 3, "lvm-mda": 4, "member-cut": 3, "zero-sector": 1,
          "zero-range": 2}, None),
    # Whole disks whose partition table was wiped, listed by a full scan: the volumes are still
    # there, whatever their size.
    Kind("wiped-disk", [("ps-mbr2048.img.zst", None, 2), ("disk-ext-mbr.img.zst", None, 1)], "disk",
         {"wipe-table": 8, "flip-meta": 1, "zero-range": 1}, "disk", verb="scan"),
    # Compressed grains are refused by the engine today: fewer stream-optimised images.
    Kind("vmdk", [("disk-ntfs-gpt.img.zst", "monolithicSparse", 3), ("disk-ntfs-mbr.img.zst", "monolithicSparse", 2),
                  ("disk-ntfs-gpt.img.zst", "streamOptimized", 1)],
         "vmdk", {"flip": 2, "flip-meta": 3, "vmdk-header": 5, "vmdk-descriptor": 4, "vmdk-gd": 3, "vmdk-gt": 4,
                  "vmdk-gt-pattern": 2, "vmdk-gd-alias": 1, "vmdk-marker": 2, "vmdk-deflate": 1, "ntfs-boot": 1, "mft-header": 1,
                  "runlist": 1, "mbr": 1, "gpt": 1, "zero-sector": 2, "zero-range": 2, "truncate": 2}, "disk"),
]


def mutate(rng, base_bytes, layout, kind):
    """A mutated copy: one to three mutations (a truncation last)."""
    img = bytearray(base_bytes)
    names = [m for m in kind.mutators if m in MUTATORS]
    weights = [kind.mutators[m] for m in names]
    steps = rng.choices([1, 2, 3], [70, 20, 10])[0]
    picked = [rng.choices(names, weights)[0] for _ in range(steps)]
    picked.sort(key=lambda m: m == "truncate")
    done, side = [], {}
    for name in picked:
        for _ in range(8):  # a mutator with nothing to edit here: another one
            out = MUTATORS[name](rng, img, layout)
            if out:
                if isinstance(out, tuple):
                    out, more = out
                    side.update(more)
                done.append((name, out))
                break
            name = rng.choices(names, weights)[0]
    return img, done, side


# --------------------------------------------------------------------------
# Running a program under a time and memory limit.

ASAN_OPTIONS = ("detect_leaks=0:handle_abort=1:handle_segv=1:allocator_may_return_null=0:"
                "quarantine_size_mb=16:malloc_context_size=12:symbolize=1:exitcode=86")
UBSAN_OPTIONS = "print_stacktrace=1:halt_on_error=1:exitcode=87"


@dataclasses.dataclass
class Run:
    argv: list
    status: str = "ok"       # ok, exit, signal, timeout, memory, output
    code: int = 0
    signal: int = 0
    seconds: float = 0.0
    peak_kib: int = 0
    stdout: str = ""
    stderr: str = ""


def status_value(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


def tree_bytes(path):
    total = 0
    for root, dirs, files in os.walk(path):
        for n in files:
            try:
                total += os.lstat(os.path.join(root, n)).st_blocks * 512
            except OSError:
                pass
    return total


def child_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = f.read().split()
        return int(kids[0]) if kids else 0
    except (OSError, ValueError):
        return 0


def run_limited(argv, cwd, log_prefix, timeout, mem_limit, out_dir=None, out_limit=0, env=None):
    """Runs ARGV under GNU time (whose wait4 gives the peak RSS of the program
    alone: a child forked from this process would count our own memory). On a
    timeout or on RSS over MEM_LIMIT it sends SIGABRT (the sanitizer prints
    where the program was), then SIGKILL. Output goes to files."""
    run = Run(list(argv))
    out_path, err_path, rss_path = log_prefix + ".out", log_prefix + ".err", log_prefix + ".rss"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_path] + list(argv), cwd=cwd, stdout=out,
                                stderr=err, stdin=subprocess.DEVNULL, env=env, start_new_session=True)
        pid, child, killed_at, reason, last_tree = proc.pid, 0, None, None, start
        hwm = 0
        while True:
            got, wstatus, _ = os.wait4(pid, os.WNOHANG)
            if got == pid:
                break
            now = time.monotonic()
            child = child or child_of(pid)
            rss = status_value(child, "VmRSS:") if child else 0
            hwm = max(hwm, status_value(child, "VmHWM:") if child else 0, rss)
            if killed_at is None:
                if now - start > timeout:
                    reason = "timeout"
                elif mem_limit and rss * 1024 > mem_limit:
                    reason = "memory"
                elif out_dir and out_limit and now - last_tree > 0.5:
                    last_tree = now
                    if tree_bytes(out_dir) > out_limit:
                        reason = "output"
                if reason:
                    killed_at = now
                    try:
                        os.kill(child or pid, signal.SIGABRT)
                    except ProcessLookupError:
                        pass
            elif now - killed_at > 20:
                try:
                    os.killpg(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.02)
        proc.returncode = 0  # reaped by wait4 above
        run.seconds = time.monotonic() - start
    timed = ""
    try:
        with open(rss_path) as f:
            timed = f.read()
        os.unlink(rss_path)
    except OSError:
        pass
    m = re.search(r"(\d+)\s*$", timed)
    run.peak_kib = max(hwm, int(m.group(1)) if m else 0)
    m = re.search(r"terminated by signal (\d+)", timed)
    if reason:
        run.status = reason
    elif m or os.WIFSIGNALED(wstatus):
        run.status, run.signal = "signal", int(m.group(1)) if m else os.WTERMSIG(wstatus)
    else:
        run.code = os.WEXITSTATUS(wstatus)
        # 0 whole, 1 not whole, 2 failed (README): any other code is no answer of the program's.
        run.status = "ok" if run.code in (0, 1, 2) else "exit"
    with open(out_path, "rb") as f:
        run.stdout = f.read(4 * MiB).decode("utf-8", "replace")
    with open(err_path, "rb") as f:
        run.stderr = f.read(4 * MiB).decode("utf-8", "replace")
    return run


# Sanitizer reports ---------------------------------------------------------------

FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ in (.+?) (/\S+?):(\d+)(?::\d+)?\s*$", re.M)
UBSAN = re.compile(r"^(/\S+?):(\d+):\d+: runtime error: (.*)$", re.M)
ASAN = re.compile(r"ERROR: AddressSanitizer: ([\w-]+)")


def project_frames(text, source):
    frames = []
    for func, path, line in FRAME.findall(text):
        path = os.path.normpath(path)
        if path.startswith(source + os.sep):
            func = re.sub(r"\(.*", "", func).replace("(anonymous namespace)::", "")
            frames.append((func, os.path.relpath(path, source), int(line)))
    return frames


def signature(run, source):
    """A short text naming a fault by its kind and place, or None when there was none."""
    text = run.stderr
    frames = project_frames(text, source)
    where = " <- ".join("%s (%s:%d)" % f for f in frames[:2]) if frames else "no project frame"
    if run.status in ("timeout", "memory", "output"):
        place = " <- ".join(f[0] for f in frames[:3]) if frames else "no project frame"
        return "%s in %s" % ({"timeout": "hang", "memory": "memory over limit", "output": "output over limit"}[run.status],
                             place)
    m = UBSAN.search(text)
    if m:
        message = re.sub(r"-?\d+", "N", m.group(3))
        message = re.sub(r"0x[0-9a-f]+", "ADDR", message)
        return "ubsan: %s at %s:%s" % (message, os.path.relpath(m.group(1), source), m.group(2))
    m = ASAN.search(text)
    if m:
        return "asan %s in %s" % (m.group(1), where)
    if "LeakSanitizer" in text:
        return "leak in " + where
    if run.status == "signal":
        return "signal %s in %s" % (signal.Signals(run.signal).name, where)
    if run.status == "exit":
        return "exit code %d in %s" % (run.code, where)
    return None


# Listings -----------------------------------------------------------------------

# Root names that are file-system metadata, not user data (left out of the comparison).
SYSTEM_NAMES = {"$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", "$Bitmap", "$Boot", "$BadClus",
                "$Secure", "$UpCase", "$Extend", "$OrphanFiles", "$ ", "$MBR", "$FAT1", "$FAT2",
                "$CarvedFiles", "$Unalloc", "$ALLOC_BITMAP", "$UPCASE_TABLE",
                # HFS+ special files
                "$ExtentsFile", "$CatalogFile", "$BadBlockFile", "$AllocationFile", "$StartupFile",
                "$AttributesFile"}


SYSTEM_NAMES_FOLDED = {name.casefold() for name in SYSTEM_NAMES}


def user_path(path):
    """Paths may come already folded by comparable()."""
    first = path.split("/", 1)[0].casefold()
    return (first not in SYSTEM_NAMES_FOLDED and ":" not in path.rsplit("/", 1)[-1] and
            not first.endswith("(volume label entry)"))


def comparable(path):
    """Paths compared without case: fls shows FAT short names as stored,
    without the case bits that make "NOTES.TXT" read "NOTES.txt". The lost
    first character of a deleted short name is "_" in fls and "?" in ours."""
    return "/".join("_" + part[1:] if part.startswith("?") else part for part in path.casefold().split("/"))


def kept_paths(reference, ours):
    """Reference paths our listing holds. Sleuth Kit cuts long FAT names
    (a 204-character name comes out as its first 195): such a name counts as
    kept when ours has a name in the same folder that begins with it."""
    kept = reference & ours
    for path in reference - ours:
        if len(path.rsplit("/", 1)[-1]) >= 128 and any(
                p.startswith(path) and p.count("/") == path.count("/") for p in ours):
            kept.add(path)
    return kept


def unescape_tsv(field):
    """A TSV path as the bench escapes it (\\, \\t, \\n, \\r, \\xHH) back to its text."""
    return re.sub(r"\\(x[0-9A-Fa-f]{2}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 3
                  else {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), field)


def our_paths(tsv, disk):
    """Paths of our catalog (live and deleted), whole disks without their volumeK/ prefix."""
    paths = set()
    try:
        with open(tsv, "rb") as f:
            for line in f:
                path = unescape_tsv(line.decode("utf-8", "replace").split("\t", 1)[0])
                if disk:
                    path = re.sub(r"^volume\d+/", "", path)
                paths.add(comparable(path))
    except OSError:
        pass
    return paths


def parse_fls(text):
    """(live paths, all paths) of `fls -r -p` output."""
    live, every = set(), set()
    for line in text.splitlines():
        head, sep, path = line.partition(":\t")
        if not sep:
            continue
        path = comparable(path)
        every.add(path)
        if " * " not in head + " ":
            live.add(path)
    return live, every


def mmls_offsets(text):
    offsets = []
    for line in text.splitlines():
        m = re.match(r"^\s*\d+:\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(.*)$", line)
        if m and m.group(1) not in ("Meta", "-------"):
            offsets.append(int(m.group(2)))
    return offsets


def run_fls(image, mode, work, timeout, tag):
    """Sleuth Kit's listing of IMAGE: (live paths, all paths, note)."""
    live, every, notes = set(), set(), []
    offsets = [None]
    if mode == "disk":
        r = run_limited(["mmls", image], work, os.path.join(work, tag + "-mmls"), timeout, 0)
        offsets = mmls_offsets(r.stdout)
        if r.status == "timeout":
            notes.append("mmls timeout")
    for off in offsets:
        argv = ["fls", "-r", "-p"] + (["-o", str(off)] if off is not None else []) + [image]
        r = run_limited(argv, work, os.path.join(work, "%s-fls-%s" % (tag, off)), timeout, 4096 * MiB)
        if r.status not in ("ok",):
            notes.append("fls %s at %s" % (r.status, off))
        a, b = parse_fls(r.stdout)
        live |= a
        every |= b
    return live, every, notes


# Escapes ------------------------------------------------------------------------------

def snapshot(root, skip):
    entries = {}
    for dirpath, dirs, files in os.walk(root):
        if os.path.abspath(dirpath) == skip:
            dirs[:] = []
            continue
        dirs[:] = [d for d in dirs if os.path.abspath(os.path.join(dirpath, d)) != skip]
        for n in dirs + files:
            p = os.path.join(dirpath, n)
            try:
                st = os.lstat(p)
            except OSError:
                continue
            # A folder's times change when the output folder is made in it: not compared.
            entries[p] = (st.st_mode,) if stat.S_ISDIR(st.st_mode) else (st.st_mode, st.st_size, st.st_mtime_ns)
    return entries


def escapes(parent, out_dir, before):
    """Entries written outside OUT_DIR under PARENT, and symlinks, special
    files and hard links inside it."""
    found = []
    after = snapshot(parent, out_dir)
    for p, meta in after.items():
        if p not in before:
            found.append("outside: " + os.path.relpath(p, parent))
        elif before[p] != meta:
            found.append("changed outside: " + os.path.relpath(p, parent))
    real_out = os.path.realpath(out_dir)
    for dirpath, dirs, files in os.walk(out_dir):
        for n in dirs + files:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            rel = os.path.relpath(p, out_dir)
            if stat.S_ISLNK(st.st_mode):
                found.append("symlink: %s -> %s" % (rel, os.readlink(p)))
            elif not (stat.S_ISREG(st.st_mode) or stat.S_ISDIR(st.st_mode)):
                found.append("special file: " + rel)
            elif stat.S_ISREG(st.st_mode) and st.st_nlink > 1:
                found.append("hard link: " + rel)
            elif not os.path.realpath(p).startswith(real_out + os.sep):
                found.append("resolves outside: " + rel)
    return found


# --------------------------------------------------------------------------
# One image.

@dataclasses.dataclass
class Base:
    kind: Kind
    name: str
    path: str
    data: bytes
    layout: Layout
    weight: int
    reference: set = dataclasses.field(default_factory=set)   # live user paths (fls, unmutated)
    ours: set = dataclasses.field(default_factory=set)
    listed: bool = True   # our listing of the unmutated image holds (nearly) all its reference paths
    live: int = 0         # live files our listing of the unmutated image holds
    members: list = dataclasses.field(default_factory=list)   # a member set's files, in order


def idle_rss(args, bench):
    """The peak RSS of the build analysing 1 MiB of zeros: what a sanitizer
    build takes before it reads anything (about 100 MiB with ASan), which the
    memory limit must not count as the image's."""
    work = os.path.join(args.out, "idle")
    os.makedirs(work, exist_ok=True)
    image = os.path.join(work, "zeros.img")
    with open(image, "wb") as f:
        f.truncate(MiB)
    env = dict(os.environ, ASAN_OPTIONS=ASAN_OPTIONS, UBSAN_OPTIONS=UBSAN_OPTIONS)
    peak = max(run_limited([bench, "analyse", "zeros.img"], work, os.path.join(work, "analyse"), args.timeout, 0,
                           env=env).peak_kib for _ in range(3))
    shutil.rmtree(work, ignore_errors=True)
    return peak * 1024


def check_image(args, kind, base, index, image_path, mutations, side, work, keep):
    """Runs the program and fls on one image (or a list of members); a result record."""
    paths = image_path if isinstance(image_path, list) else [image_path]
    size = sum(os.path.getsize(p) for p in paths if os.path.lexists(p))
    for name, what in side.items():
        if what == "fifo":
            os.mkfifo(os.path.join(os.path.dirname(image_path), name))
    mem_limit = args.idle_rss + 10 * size + 64 * MiB
    env = dict(os.environ, ASAN_OPTIONS=ASAN_OPTIONS, UBSAN_OPTIONS=UBSAN_OPTIONS)
    bench = os.path.join(args.build, "bench", "tarnwick-bench")
    tsv = os.path.join(work, "listing.tsv")
    inputs = [os.path.basename(paths[0])] if len(paths) == 1 and not base.members else \
        [a for p in paths for a in ("--member", os.path.basename(p))]
    name = " ".join(inputs)
    with open(os.path.join(work, "reproduce.txt"), "w") as f:
        f.write("# from this folder (a VMDK keeps its name: its descriptor names it)\n"
                "export ASAN_OPTIONS=%s UBSAN_OPTIONS=%s\n%s %s %s --tsv listing.tsv\n"
                "%s recover %s recover/out\n" % (ASAN_OPTIONS, UBSAN_OPTIONS, bench, kind.verb, name, bench, name))
    inputs = [paths[0]] if len(paths) == 1 and not base.members else [a for p in paths for a in ("--member", p)]
    analyse = run_limited([bench, kind.verb] + inputs + ["--tsv", tsv], work, os.path.join(work, "analyse"),
                          args.timeout, mem_limit, env=env)
    parent = os.path.join(work, "recover")
    out_dir = os.path.join(parent, "out")
    os.makedirs(parent)
    before = snapshot(work, out_dir)
    recover = run_limited([bench, "recover"] + inputs + [out_dir], parent, os.path.join(work, "recover-log"),
                          args.timeout, mem_limit, out_dir=out_dir, out_limit=args.output_limit * MiB, env=env)
    escaped = escapes(work, out_dir, before) if os.path.isdir(out_dir) else []
    escaped = [e for e in escaped if not e.startswith(("outside: recover-log", "changed outside: recover-log"))]

    disk = kind.container != "volume"
    ours = our_paths(tsv, disk)
    fls_live, fls_all, fls_notes = (set(), set(), [])
    if kind.fls and base.reference:
        fls_live, fls_all, fls_notes = run_fls(paths[0], kind.fls, work, args.timeout, "sleuthkit")
    ref = base.reference
    result = {
        "kind": kind.name, "index": index, "base": base.name, "size": size, "mutations": mutations,
        "mem_limit": mem_limit, "findings": [],
        "analyse": {"status": analyse.status, "code": analyse.code, "seconds": round(analyse.seconds, 3),
                    "peak_kib": analyse.peak_kib, "summary": summary_line(analyse.stdout)},
        "recover": {"status": recover.status, "code": recover.code, "seconds": round(recover.seconds, 3),
                    "peak_kib": recover.peak_kib, "summary": summary_line(recover.stdout)},
        "escapes": escaped, "fls_notes": fls_notes,
        "reference": len(ref),
        "kept_ours": len(kept_paths(ref, ours)), "kept_fls": len(ref & fls_all),
        "listed_ours": len([p for p in ours if user_path(p)]),
        "analysed_all": "analysed=no" not in analyse.stdout and "analysed=yes" in analyse.stdout
                        if kind.verb == "analyse" else analyse.code == 0 and "summary:" in analyse.stdout,
        "said_damaged": "damaged=yes" in analyse.stdout or "status=degraded" in analyse.stdout or
                        "status=broken" in analyse.stdout,
        "kept_base": len(base.ours & ours), "base_ours": len(base.ours),
        "live_ours": live_files(tsv), "base_live": base.live,
        "base_listed": base.listed,
    }
    for verb, run in (("analyse", analyse), ("recover", recover)):
        sig = signature(run, REPO)
        if sig:
            cls = {"timeout": "hang", "memory": "memory", "output": "output"}.get(run.status, "crash")
            result["findings"].append({"class": cls, "verb": verb, "signature": sig})
        elif run.status in ("timeout", "memory", "output", "signal", "exit"):
            result["findings"].append({"class": run.status, "verb": verb, "signature": run.status})
    for verb, run in (("analyse", analyse), ("recover", recover)):
        if run.peak_kib * 1024 > mem_limit and run.status != "memory":
            result["findings"].append({"class": "memory", "verb": verb,
                                       "signature": "memory over limit (seen at exit) in " + verb})
    for e in escaped:
        result["findings"].append({"class": "escape", "verb": "recover", "signature": "escape: " + re.sub(r":.*", "", e)})
    if recover.status == "ok" and os.path.isdir(out_dir):
        # A degraded array that still reads whole is no damaged volume: its exit code may be 0.
        for sig in unaccounted(tsv, out_dir, recover, result["said_damaged"],
                               "damaged=yes" in analyse.stdout or "status=broken" in analyse.stdout):
            result["findings"].append({"class": "unnamed", "verb": "recover", "signature": sig})
    return result


def live_files(tsv):
    """Live files of our listing."""
    count = 0
    try:
        with open(tsv, "rb") as f:
            for line in f:
                cells = line.split(b"\t")
                count += len(cells) >= 6 and cells[1] == b"file" and cells[3] == b"0"
    except OSError:
        pass
    return count


def written_name(name):
    """A listed name as recover writes it on a POSIX target: "/", the control
    characters and DEL replaced, at most 255 bytes with a short extension kept."""
    name = re.sub(r"[/\x00-\x1f\x7f]", "_", name)
    if name in ("", ".", ".."):
        return "_" + name
    raw = name.encode()
    if len(raw) > 255:
        stem, dot, ext = name.rpartition(".")
        ext = "." + ext if dot and stem and len(ext.encode()) < 16 else ""
        name = raw[:255 - len(ext.encode())].decode(errors="ignore") + ext
    return name


def unaccounted(tsv, out_dir, recover, damaged, volume_damaged):
    """What recover did with the files the listing holds: each must be written
    with at least its listed size, or named (incomplete, failed, overwritten);
    a run that leaves either unnamed, or ends with 0 on a damaged volume, is a
    finding."""
    listed = {}
    try:
        with open(tsv, "rb") as f:
            for line in f:
                cells = line.decode("utf-8", "replace").rstrip("\n").split("\t")
                if len(cells) < 6 or cells[1] != "file" or not cells[2].isdigit():
                    continue
                parts = [written_name(unescape_tsv(p)) for p in cells[0].split("/")]
                # A disk's volumes, and a volume found by a search of a bare volume's image, under volumeK/.
                prefixed = len(parts) > 1 and re.match(r"volume\d+$", parts[0]) is not None
                top = parts[1] if prefixed else parts[0]
                if top.startswith("$") and len(parts) > (2 if prefixed else 1):
                    continue  # the metafiles, which a recovery of a root leaves out
                listed["/".join(parts)] = int(cells[2])
    except OSError:
        return []
    written = {}
    for root, _, names in os.walk(out_dir):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                written[os.path.relpath(path, out_dir)] = os.path.getsize(path)
    named = set()
    for line in recover.stderr.splitlines():
        m = re.match(r"^(?:incomplete|failed|overwritten): " + re.escape(out_dir) + "/(.*)$", line)
        if m:
            # The path ends at one of the ": " (a name may hold one too).
            rest = m.group(1)
            named.update(rest[:k.start()] for k in re.finditer(": ", rest))
    state = "damaged=%s" % ("yes" if damaged else "no")
    found = []
    missing = [p for p in listed if p not in written and p not in named]
    short = [p for p, size in listed.items() if p in written and written[p] < size and p not in named]
    if missing:
        found.append("listed files neither written nor named (%s)" % state)
    if short:
        found.append("files written shorter than listed, not named (%s)" % state)
    if volume_damaged and recover.code == 0:
        found.append("recover exits 0 on a damaged volume")
    return found


def summary_line(text):
    for line in reversed(text.splitlines()):
        if line.startswith("summary:"):
            return line
    return ""


def one_image(args, kind, bases, index):
    rng = random.Random("%d/%s/%d" % (args.seed, kind.name, index))
    base = rng.choices(bases, [b.weight for b in bases])[0]
    work = os.path.join(args.out, "work", "%s-%05d" % (kind.name, index))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        img, mutations, side = mutate(rng, base.data, base.layout, kind)
    except Exception as e:  # the harness's own fault: reported, not hidden
        return {"kind": kind.name, "index": index, "base": base.name, "mutations": [],
                "findings": [{"class": "harness", "verb": "mutate", "signature": "harness: %r" % e}],
                "analyse": {"peak_kib": 0, "status": "?"}, "recover": {"peak_kib": 0, "status": "?"},
                "reference": 0, "kept_ours": 0, "kept_fls": 0, "size": 0, "mem_limit": 0, "escapes": []}, work
    if base.members:
        image_path = []
        for k, data in enumerate(split_members(img, base.layout, side)):
            image_path.append(os.path.join(work, "m%d-%s" % (k, os.path.basename(base.members[k]))))
            with open(image_path[-1], "wb") as f:
                f.write(data)
        side = {}
    else:
        image_path = os.path.join(work, os.path.basename(base.path))  # a VMDK names itself in its descriptor
        with open(image_path, "wb") as f:
            f.write(img)
    try:
        result = check_image(args, kind, base, index, image_path, mutations, side, work, args.keep_all)
    except Exception as e:  # the harness's own fault: reported, not hidden
        result = {"kind": kind.name, "index": index, "base": base.name, "mutations": mutations,
                  "findings": [{"class": "harness", "verb": "-", "signature": "harness: %r" % e}],
                  "analyse": {"peak_kib": 0, "status": "?"}, "recover": {"peak_kib": 0, "status": "?"},
                  "reference": 0, "kept_ours": 0, "kept_fls": 0, "size": len(img), "mem_limit": 0, "escapes": []}
    with open(os.path.join(work, "mutation.json"), "w") as f:
        json.dump({"seed": args.seed, "kind": kind.name, "index": index, "base": base.name,
                   "mutations": mutations, "side_files": side}, f, indent=1)
    return result, work


# --------------------------------------------------------------------------
# Bases: fixtures decompressed (and converted), parsed, listed unmutated.

def prepare_bases(args, kind):
    bases = []
    folder = os.path.join(args.out, "bases", kind.name)
    os.makedirs(folder, exist_ok=True)
    for fixture, convert, weight in kind.bases:
        if kind.container == "members":
            paths, datas = [], []
            for member in fixture:
                raw = os.path.join(folder, os.path.basename(member)[:-4])
                subprocess.run(["zstd", "-q", "-d", "-f", os.path.join(FIXTURES, member), "-o", raw], check=True)
                with open(raw, "rb") as f:
                    datas.append(f.read())
                paths.append(raw)
            base = Base(kind, os.path.basename(paths[0]).split(".")[0], paths[0], b"".join(datas),
                        members_layout(datas), weight)
            base.members = paths
            bases.append(base)
            continue
        src = os.path.join(FIXTURES, fixture)
        raw = os.path.join(folder, fixture[:-4] if fixture.endswith(".zst") else fixture)
        subprocess.run(["zstd", "-q", "-d", "-f", src, "-o", raw], check=True)
        path = raw
        if convert:
            stem = os.path.splitext(os.path.basename(raw))[0]
            path = os.path.join(folder, "%s-%s.vmdk" % (stem, convert))
            subprocess.run(["qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=" + convert,
                            raw, path], check=True)
        with open(path, "rb") as f:
            data = f.read()
        layout = parse_base(path, kind.container)
        name = os.path.basename(path)
        base = Base(kind, name, path, data, layout, weight)
        if kind.fls:
            live, _, notes = run_fls(path, kind.fls, folder, args.timeout, name)
            base.reference = {p for p in live if user_path(p)}
        bases.append(base)
    return bases


def baseline(args, kind, bases):
    """The unmutated images through the same checks: they must be clean."""
    lines = []
    for i, base in enumerate(bases):
        work = os.path.join(args.out, "work", "%s-base-%d" % (kind.name, i))
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        if base.members:
            image = [os.path.join(work, "m%d-%s" % (k, os.path.basename(m))) for k, m in enumerate(base.members)]
            for src, dst in zip(base.members, image):
                shutil.copyfile(src, dst)
        else:
            image = os.path.join(work, os.path.basename(base.path))
            shutil.copyfile(base.path, image)
        r = check_image(args, kind, base, -1, image, [], {}, work, False)
        base.ours = our_paths(os.path.join(work, "listing.tsv"), kind.container != "volume")
        base.live = r["live_ours"]
        base.listed = r["kept_ours"] * 10 >= r["reference"] * 9
        groups = sorted(base.layout.groups() - {"meta"})
        lines.append("  base %-36s %9d bytes, %3d reference paths, ours list %3d keep %3d, fls keep %3d, %d fields (%s)%s" % (
            base.name, len(base.data), r["reference"], r["listed_ours"], r["kept_ours"], r["kept_fls"],
            len(base.layout.fields),
            ",".join(groups), "; FINDINGS: " + "; ".join(f["signature"] for f in r["findings"]) if r["findings"] else ""))
        for note in base.layout.notes:
            lines.append("    note: " + note)
        if not r["findings"]:
            shutil.rmtree(work, ignore_errors=True)
    return lines


# --------------------------------------------------------------------------
# Report.

def gap_cause(mutations):
    """What a listing gap is put down to: the edited fields of MFT record 0 or
    of the VMDK header when there are some, else the mutators."""
    fields = set()
    for _, text in mutations:
        m = re.search(r"mft\[0\]\.(\S+?)(?::|\s|$)", text) or re.search(r"\b(header\.\w+):", text)
        if m:
            fields.add(("mft[0]." if "mft[0]" in text else "") + m.group(1))
    if fields:
        return ", ".join(sorted(fields))
    return ",".join(sorted({name for name, _ in mutations}))


def mib(kib):
    return kib / 1024.0


class Report:
    def __init__(self, args):
        self.args = args
        self.by_kind = {}
        self.signatures = {}   # signature -> {"class", "count", "kept": [paths], "first": ...}
        self.lock = threading.Lock()
        self.results = open(os.path.join(args.out, "results.jsonl"), "w")

    def add(self, result, work):
        with self.lock:
            self.results.write(json.dumps(result) + "\n")
            self.results.flush()
            self.by_kind.setdefault(result["kind"], []).append(result)
            for f in result["findings"]:
                key = f["class"] + " | " + f["signature"]
                entry = self.signatures.setdefault(key, {"class": f["class"], "signature": f["signature"],
                                                         "count": 0, "kept": [], "kinds": set()})
                entry["count"] += 1
                entry["kinds"].add(result["kind"])
                if len(entry["kept"]) < self.args.keep_per_signature:
                    entry["kept"].append(self.keep(work, result, f["class"]))
            gap = self.listing_gap(result)
            if gap:
                key = "listing | " + gap
                entry = self.signatures.setdefault(key, {"class": "listing", "signature": gap, "count": 0,
                                                         "kept": [], "kinds": set()})
                entry["count"] += 1
                entry["kinds"].add(result["kind"])
                if len(entry["kept"]) < self.args.keep_per_signature:
                    entry["kept"].append(self.keep(work, result, "listing"))
            dropped = self.dropped_live(result)
            if dropped:
                key = "silent | " + dropped
                entry = self.signatures.setdefault(key, {"class": "silent", "signature": dropped, "count": 0,
                                                         "kinds": set(), "kept": []})
                entry["count"] += 1
                entry["kinds"].add(result["kind"])
                if len(entry["kept"]) < self.args.keep_per_signature:
                    entry["kept"].append(self.keep(work, result, "dropped"))
            silent = self.silent_loss(result)
            if silent:
                key = "silent | " + re.sub(r"\d+ of \d+ paths", "few paths", silent)
                entry = self.signatures.setdefault(key, {"class": "silent", "signature": silent, "count": 0,
                                                         "kept": [], "kinds": set()})
                entry["count"] += 1
                entry["kinds"].add(result["kind"])
                if len(entry["kept"]) < self.args.keep_per_signature:
                    entry["kept"].append(self.keep(work, result, "silent"))
            if not self.args.keep_all:
                shutil.rmtree(work, ignore_errors=True)

    @staticmethod
    def dropped_live(result):
        """A run that ends with 0 and calls nothing damaged, whose listing holds fewer live files than the unmutated one."""
        if not result.get("base_live") or result["analyse"].get("code", 1) != 0 or result.get("said_damaged") or \
                result["recover"].get("code", 1) != 0 or result.get("live_ours", 0) >= result["base_live"]:
            return None
        return "exit 0, damaged=no, %s live files fewer than unmutated after %s" % (
            "one" if result["base_live"] - result["live_ours"] == 1 else "several", gap_cause(result["mutations"]))

    @staticmethod
    def silent_loss(result):
        """An analysis that ends well, calls nothing damaged and lists under half of the unmutated listing."""
        if result.get("base_ours", 0) == 0 or result["analyse"]["status"] != "ok" or \
                result["analyse"].get("code", 0) != 0 or not result.get("analysed_all") or result.get("said_damaged"):
            return None
        if result["kept_base"] * 2 < result["base_ours"]:
            return "analysed=yes damaged=no but %d of %d paths after %s" % (
                result["kept_base"], result["base_ours"], gap_cause(result["mutations"]))
        return None

    @staticmethod
    def listing_gap(result):
        """Our listing empty (or nearly) and said to be complete, while fls kept most of it."""
        ref = result["reference"]
        if not ref or not result.get("base_listed") or not result.get("analysed_all") or \
                result["analyse"]["status"] != "ok":
            return None
        if result["kept_ours"] <= ref // 10 and result["kept_fls"] >= ref * 9 // 10:
            return "analysed=yes but %s of the paths (fls keeps most) after %s" % (
                "none" if result["kept_ours"] == 0 else "few", gap_cause(result["mutations"]))
        return None

    def keep(self, work, result, cls):
        dest = os.path.join(self.args.out, "findings", "%s-%s-%05d" % (cls, result["kind"], result["index"]))
        if not os.path.exists(dest):
            def ignore(folder, names):
                # Recovered files only as evidence of an escape; never a FIFO (copying one blocks).
                skip = {n for n in names if n == "out" and cls != "escape"}
                for n in names:
                    mode = os.lstat(os.path.join(folder, n)).st_mode
                    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode) or stat.S_ISLNK(mode)):
                        skip.add(n)
                return skip
            shutil.copytree(work, dest, symlinks=True, ignore=ignore)
        return dest

    def kind_lines(self, kind, seconds):
        rs = self.by_kind.get(kind.name, [])
        lines = []
        if not rs:
            return ["kind %s: no images" % kind.name]
        per_base = {}
        for r in rs:
            per_base[r["base"]] = per_base.get(r["base"], 0) + 1
        lines.append("kind %s: %d images (%s) in %.0f s" % (
            kind.name, len(rs), ", ".join("%s %d" % kv for kv in sorted(per_base.items())), seconds))
        count = lambda cls: sum(1 for r in rs if any(f["class"] == cls for f in r["findings"]))
        lines.append("  crashes %d, hangs %d, memory over limit %d, output over limit %d, escapes %d, harness errors %d" % (
            count("crash") + count("signal") + count("exit"), count("hang") + count("timeout"), count("memory"),
            count("output"), count("escape"), count("harness")))
        worst = max(rs, key=lambda r: max(r["analyse"]["peak_kib"], r["recover"]["peak_kib"]))
        peak = max(worst["analyse"]["peak_kib"], worst["recover"]["peak_kib"])
        lines.append("  peak RSS max %.1f MiB (%s #%d, %s, image %.1f MiB, limit %.1f MiB)" % (
            mib(peak), worst["kind"], worst["index"], worst["base"], worst["size"] / MiB, worst["mem_limit"] / MiB))
        over = [r for r in rs if max(r["analyse"]["peak_kib"], r["recover"]["peak_kib"]) * 1024 > r["mem_limit"] > 0]
        for r in over[:10]:
            lines.append("    over limit: #%d %s peak %.1f MiB > %.1f MiB: %s" % (
                r["index"], r["base"], mib(max(r["analyse"]["peak_kib"], r["recover"]["peak_kib"])),
                r["mem_limit"] / MiB, "; ".join(m[1] for m in r["mutations"])[:160]))
        escaped = [r for r in rs if r.get("escapes")]
        for r in escaped[:10]:
            lines.append("    escape: #%d %s: %s" % (r["index"], r["base"], "; ".join(r["escapes"][:3])))
        scored = [r for r in rs if r["reference"]]
        if scored:
            mean_us = sum(r["kept_ours"] / r["reference"] for r in scored) / len(scored)
            mean_fls = sum(r["kept_fls"] / r["reference"] for r in scored) / len(scored)
            full_us = sum(1 for r in scored if r["kept_ours"] == r["reference"])
            full_fls = sum(1 for r in scored if r["kept_fls"] == r["reference"])
            lines.append("  retention mean: tarnwick %.3f, fls %.3f (%d images with a reference)" % (
                mean_us, mean_fls, len(scored)))
            listed = [r for r in scored if r.get("base_listed")]
            if 0 < len(listed) < len(scored):
                lines.append("  retention mean on bases we list unmutated: tarnwick %.3f, fls %.3f (%d images)" % (
                    sum(r["kept_ours"] / r["reference"] for r in listed) / len(listed),
                    sum(r["kept_fls"] / r["reference"] for r in listed) / len(listed), len(listed)))
            lines.append("  complete listing: tarnwick %d, fls %d (of %d); tarnwick below fls %d, above fls %d" % (
                full_us, full_fls, len(scored), sum(1 for r in scored if r["kept_ours"] < r["kept_fls"]),
                sum(1 for r in scored if r["kept_ours"] > r["kept_fls"])))
            for name in sorted(per_base):
                sub = [r for r in scored if r["base"] == name]
                if sub:
                    lines.append("    %-36s retention tarnwick %.3f fls %.3f, complete %d / %d of %d" % (
                        name, sum(r["kept_ours"] / r["reference"] for r in sub) / len(sub),
                        sum(r["kept_fls"] / r["reference"] for r in sub) / len(sub),
                        sum(1 for r in sub if r["kept_ours"] == r["reference"]),
                        sum(1 for r in sub if r["kept_fls"] == r["reference"]), len(sub)))
            by_mut = {}
            for r in scored:
                for m in {m[0] for m in r["mutations"]}:
                    by_mut.setdefault(m, []).append(r)
            lines.append("    by mutator (images, retention tarnwick / fls):")
            for m in sorted(by_mut):
                sub = by_mut[m]
                lines.append("      %-18s %5d  %.3f / %.3f" % (
                    m, len(sub), sum(r["kept_ours"] / r["reference"] for r in sub) / len(sub),
                    sum(r["kept_fls"] / r["reference"] for r in sub) / len(sub)))
        fls_trouble = sum(1 for r in rs if r.get("fls_notes"))
        if fls_trouble:
            lines.append("  fls/mmls failed or timed out on %d images (not counted against us)" % fls_trouble)
        return lines

    def finding_lines(self):
        lines = []
        order = {"crash": 0, "signal": 0, "exit": 0, "hang": 1, "timeout": 1, "memory": 2, "output": 3,
                 "escape": 4, "harness": 5, "listing": 6}
        for key, e in sorted(self.signatures.items(), key=lambda kv: (order.get(kv[1]["class"], 9), -kv[1]["count"])):
            lines.append("  [%s] %s" % (e["class"], e["signature"]))
            lines.append("      %d image(s) in %s; reproducer: %s" % (e["count"], ",".join(sorted(e["kinds"])),
                                                                  e["kept"][0] if e["kept"] else "-"))
        return lines


FAILING = {"crash", "signal", "exit", "hang", "timeout", "memory", "output", "escape", "harness"}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True, help="build folder of a -DTARNWICK_SANITIZE=ON build")
    ap.add_argument("--out", default="/tmp/tarnwick-campaign", help="results, kept images and logs")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=2000, help="images per kind")
    ap.add_argument("--first", type=int, default=0, help="index of the first image (to resume or replay)")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--kinds", default=",".join(k.name for k in KINDS), help="comma-separated kinds to run")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per run of the program")
    ap.add_argument("--output-limit", type=int, default=2048, help="MiB that one recover may write")
    ap.add_argument("--keep-per-signature", type=int, default=1, help="reproducers kept per distinct finding")
    ap.add_argument("--keep-all", action="store_true", help="keep every mutated image and its logs")
    ap.add_argument("--list-fields", action="store_true", help="print what the mutators found in each base and stop")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.out = os.path.abspath(args.out)
    bench = os.path.join(args.build, "bench", "tarnwick-bench")
    if not os.access(bench, os.X_OK):
        sys.exit("no %s: build with -DTARNWICK_SANITIZE=ON first" % bench)
    for tool in ("fls", "mmls", "zstd", "qemu-img", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit("%s is missing (tools/install-deps)" % tool)
    kinds = [k for k in KINDS if k.name in args.kinds.split(",")]
    os.makedirs(args.out, exist_ok=True)
    args.idle_rss = idle_rss(args, bench)
    report = Report(args)
    out_lines = ["seed %d, %d images per kind from #%d, -j %d, timeout %.0f s, memory limit %d MiB (the build's own"
                 " peak on an empty image) + 10 x image + 64 MiB, build %s"
                 % (args.seed, args.count, args.first, args.jobs, args.timeout, args.idle_rss // MiB, args.build)]
    print(out_lines[0], flush=True)
    failing = 0
    for kind in kinds:
        bases = prepare_bases(args, kind)
        if args.list_fields:
            for b in bases:
                print("%s %s:" % (kind.name, b.name))
                for f in b.layout.fields:
                    print("  %-16s %-60s @0x%x +%d" % (f.group, f.name, f.offset, f.width))
                for r in b.layout.regions:
                    print("  %-16s %-60s @0x%x +%d (region)" % (r.group, r.name, r.offset, r.size))
            continue
        lines = baseline(args, kind, bases)
        for line in lines:
            print(line, flush=True)
        start = time.monotonic()
        done = 0
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = [pool.submit(one_image, args, kind, bases, i)
                       for i in range(args.first, args.first + args.count)]
            for fut in concurrent.futures.as_completed(futures):
                result, work = fut.result()
                report.add(result, work)
                done += 1
                if done % 100 == 0 or done == args.count:
                    print("  %s: %d / %d (%.0f s)" % (kind.name, done, args.count, time.monotonic() - start), flush=True)
        kl = report.kind_lines(kind, time.monotonic() - start)
        out_lines += lines + kl
        for line in kl:
            print(line, flush=True)
        rs = report.by_kind.get(kind.name, [])
        failing += sum(1 for r in rs if any(f["class"] in FAILING for f in r["findings"]))
        failing += sum(1 for r in rs if max(r["analyse"]["peak_kib"], r["recover"]["peak_kib"]) * 1024 > r["mem_limit"] > 0
                       and not any(f["class"] == "memory" for f in r["findings"]))
    if args.list_fields:
        return 0
    fl = ["distinct findings (class, signature, count, one reproducer under %s/findings):" % args.out]
    fl += report.finding_lines() or ["  none"]
    for line in fl:
        print(line)
    with open(os.path.join(args.out, "summary.txt"), "w") as f:
        f.write("\n".join(out_lines + fl) + "\n")
    if not args.keep_all:
        shutil.rmtree(os.path.join(args.out, "work"), ignore_errors=True)
    print("%d image(s) failed; summary in %s/summary.txt" % (failing, args.out))
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
