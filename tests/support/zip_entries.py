#!/usr/bin/python3
"""Lists a ZIP archive with Python's own reader, independent of the writer:
one line per entry: name, kind (dir/file), size, sha256 of the data, the
modification time of the extended-timestamp field (unix seconds, -1 when
none), and whether the entry is encrypted. Usage: zip_entries.py ARCHIVE [PASSWORD]"""
import hashlib
import struct
import sys
import zipfile


def mtime(extra):
    i = 0
    while i + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, i)
        body = extra[i + 4:i + 4 + size]
        if tag == 0x5455 and len(body) >= 5 and body[0] & 1:
            return struct.unpack_from("<i", body, 1)[0]
        i += 4 + size
    return -1


def main():
    password = sys.argv[2].encode("utf-8") if len(sys.argv) > 2 else None
    with zipfile.ZipFile(sys.argv[1]) as z:
        if password is not None:
            z.setpassword(password)
        for info in z.infolist():
            if info.is_dir():
                print(f"{info.filename}\tdir\t0\t-\t{mtime(info.extra)}\t{info.flag_bits & 1}")
                continue
            digest = hashlib.sha256()
            with z.open(info) as f:
                while True:
                    piece = f.read(1 << 20)
                    if not piece:
                        break
                    digest.update(piece)
            print(f"{info.filename}\tfile\t{info.file_size}\t{digest.hexdigest()}\t{mtime(info.extra)}\t{info.flag_bits & 1}")


main()
