#!/usr/bin/env python3
"""`tarnwick-bench analyse --tsv` on an ext4 volume (mkfs.ext4 -d) whose
names hold a line feed, a tab, a carriage return, other control characters
(DEL among them) and a backslash, also far into a long name: every entry
stays one row of six columns, and the path column read back through the
escape (\\\\, \\t, \\n, \\r, \\xHH) gives the names as they were made.
A name that holds a "/" (written into an ext2 folder block: no tool makes
one) is escaped too, so that no row looks like a path it is not.

Usage: tsv_escape_test.py BENCH
"""

import os
import re
import subprocess
import sys
import tempfile

NAMES = ["line\nbreak.txt", "tab\there.txt", "carriage\rreturn.txt", "bell\x07.txt", "back\\slash.txt", "plain.txt",
         # Escapes past the first words of a long name, and DEL.
         "a longer plain start then a tab\there.txt", "long name ending in a backslash\\", "rub\x7fout.txt"]


def unescape(field):
    return re.sub(r"\\(x[0-9A-Fa-f]{2}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 3
                  else {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), field)


# Names made with "@", turned into "/" in the image: (made, as the TSV must write it).
SLASHED = [("sl@sh.txt", "sl\\x2Fsh.txt"), ("..@evil1.txt", "..\\x2Fevil1.txt")]


def check_slashes(bench, work):
    root = os.path.join(work, "slashes")
    os.makedirs(os.path.join(root, "folder"))
    for made, _ in SLASHED:
        with open(os.path.join(root, "folder", made), "w") as f:
            f.write("data")
    image = os.path.join(work, "slashes.img")
    # ext2: folder blocks without checksums, so the name can be changed in place.
    subprocess.run(["mkfs.ext2", "-q", "-F", "-d", root, image, "2M"], check=True, stdout=subprocess.DEVNULL)
    with open(image, "r+b") as f:
        data = f.read()
        for made, _ in SLASHED:
            at = data.find(made.encode())
            if at < 0 or data.find(made.encode(), at + 1) >= 0:
                return ["%r is not once in the image" % made]
            f.seek(at)
            f.write(made.replace("@", "/").encode())
    tsv = os.path.join(work, "slashes.tsv")
    subprocess.run([bench, "analyse", image, "--tsv", tsv], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(tsv, "rb") as f:
        cells = [row.split("\t")[0] for row in f.read().decode("utf-8").split("\n") if row]
    problems = []
    for made, escaped in SLASHED:
        if "folder/" + escaped not in cells:
            problems.append("folder/%s not in the TSV: %s" % (escaped, cells))
    problems += ["row %r holds a slash that is no separator" % c for c in cells if "/sl/" in c or "/../" in c]
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    bench = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tsv-escape-") as work:
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "dir\nwith break"))
        for name in NAMES:
            with open(os.path.join(root, name), "w") as f:
                f.write(name)
        with open(os.path.join(root, "dir\nwith break", "inner.txt"), "w") as f:
            f.write("inner")
        image = os.path.join(work, "names.img")
        subprocess.run(["mkfs.ext4", "-q", "-F", "-d", root, image, "4M"], check=True, stdout=subprocess.DEVNULL)
        tsv = os.path.join(work, "names.tsv")
        run = subprocess.run([bench, "analyse", image, "--tsv", tsv], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        if "summary:" not in run.stdout:
            print("analyse failed: %s" % run.stderr)
            return 1
        with open(tsv, "rb") as f:
            rows = f.read().decode("utf-8").split("\n")
        problems = []
        if rows[-1] != "":
            problems.append("the TSV does not end with a line feed")
        paths = set()
        for row in rows[:-1]:
            cells = row.split("\t")
            if len(cells) != 6:
                problems.append("row of %d columns: %r" % (len(cells), row))
                continue
            paths.add(unescape(cells[0]))
        for name in NAMES + ["dir\nwith break", "dir\nwith break/inner.txt"]:
            if name not in paths:
                problems.append("%r not read back from the TSV" % name)
        problems += check_slashes(bench, work)
        for p in problems:
            print(p)
        print("FAIL" if problems else "ok")
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
