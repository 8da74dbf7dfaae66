#!/usr/bin/env python3
"""Empty volumes and split images through the bench, as a user's images meet it.

The fixture disk holds six empty volumes made by mkfs (FAT12, FAT16, FAT32,
exFAT, NTFS, ext4). `analyse` of the disk, of each volume cut out of it, and
of the disk's split parts (NAME.001 ...) lists every volume as analysed and
not damaged, with exit status 0, and the split image gives the same volumes
as the whole one; with its middle part gone, the part is named. `scan` of the
disk with its partition table wiped keeps all six volumes.

Usage: empty_volumes_test.py BENCH FIXTURES
"""

import os
import re
import subprocess
import sys
import tempfile

VOLUME = re.compile(r"^image=.* volume=(\d+) first-sector=(\d+) filesystem=(\S+) analysed=(\S+) damaged=(\S+)$")


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")


def unpack(fixtures, work, name):
    path = os.path.join(work, name)
    subprocess.run(["zstd", "-q", "-d", "-f", os.path.join(fixtures, name + ".zst"), "-o", path], check=True)
    return path


def volumes(result):
    return [VOLUME.match(line).groups()[1:] for line in result.stdout.splitlines() if VOLUME.match(line)]


def main():
    bench, fixtures = sys.argv[1], sys.argv[2]
    failures = []

    def check(what, ok, result=None):
        if not ok:
            failures.append(what + ("\n" + result.stdout + result.stderr if result else ""))

    manifest = [line.rstrip("\n").split("\t") for line in open(os.path.join(fixtures, "empty-volumes.manifest.tsv"))]
    expected = sorted((row[1], row[3].lower()) for row in manifest if row[0] == "volume")
    with tempfile.TemporaryDirectory() as work:
        disk = unpack(fixtures, work, "empty-volumes.img")

        whole = run([bench, "analyse", disk])
        listed = volumes(whole)
        check("analyse of the disk exits 0", whole.returncode == 0, whole)
        check("the disk lists its six volumes", sorted((v[0], v[1]) for v in listed) == expected, whole)
        check("every volume analysed, none damaged", all(v[2:] == ("yes", "no") for v in listed), whole)

        data = open(disk, "rb").read()
        for row in manifest:
            first, sectors, name = int(row[1]), int(row[2]), row[3]
            path = os.path.join(work, name + ".img")
            with open(path, "wb") as out:
                out.write(data[first * 512:(first + sectors) * 512])
            result = run([bench, "analyse", path])
            one = volumes(result)
            check("the bare %s volume exits 0" % name, result.returncode == 0, result)
            check("the bare %s volume is analysed and not damaged" % name,
                  len(one) == 1 and one[0][1] == name.lower() and one[0][2:] == ("yes", "no"), result)

        split = os.path.join(work, "split")
        os.mkdir(split)
        parts = [unpack(fixtures, split, "empty-volumes.img.%03d" % k) for k in (1, 2, 3)]
        result = run([bench, "analyse", parts[0]])
        check("the split image exits 0", result.returncode == 0, result)
        check("the split image lists what the whole one does", volumes(result) == listed, result)
        os.remove(parts[1])
        result = run([bench, "analyse", parts[0]])
        check("a missing part is named", "empty-volumes.img.002 of the split image" in result.stderr
              and "is missing" in result.stderr, result)

        wiped = bytearray(data)
        wiped[:34 * 512] = bytes(34 * 512)
        wiped[-33 * 512:] = bytes(33 * 512)
        path = os.path.join(work, "wiped.img")
        with open(path, "wb") as out:
            out.write(wiped)
        result = run([bench, "scan", path])
        check("a scan of the wiped disk keeps the six volumes", "summary: volumes=6 " in result.stdout, result)

    for f in failures:
        print("FAIL: " + f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
