#!/usr/bin/env python3
"""Packs a folder into a .zip that depends on nothing but the files' names and bytes: entries in
sorted order under one top folder, every date SOURCE_DATE_EPOCH's (in UTC, since a zip's dates
have no time zone), fixed permissions (0755 for folders and programs, 0644 for the rest), no extra
fields. Two builds of one commit give the same archive.

  release_zip.py FOLDER ARCHIVE.zip"""
import os
import pathlib
import sys
import time
import zipfile


def entry(name, epoch, mode):
    info = zipfile.ZipInfo(name, time.gmtime(max(epoch, 315532800))[:6])
    info.create_system = 3  # Unix, so that the permissions below are read
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def pack(folder: pathlib.Path, archive: pathlib.Path, epoch: int):
    top = folder.name
    paths = sorted(folder.rglob("*"), key=lambda p: p.relative_to(folder).as_posix())
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr(entry(top + "/", epoch, 0o40755), b"")
        for path in paths:
            name = f"{top}/{path.relative_to(folder).as_posix()}"
            if path.is_dir():
                out.writestr(entry(name + "/", epoch, 0o40755), b"")
            else:
                program = path.suffix.lower() in (".exe", ".dll") or os.access(path, os.X_OK)
                mode = 0o100755 if program else 0o100644
                out.writestr(entry(name, epoch, mode), path.read_bytes(), compresslevel=9)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 64
    pack(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]),
         int(os.environ.get("SOURCE_DATE_EPOCH", "0")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
