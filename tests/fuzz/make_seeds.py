"""Seed inputs for fuzz_bbs, laid out as it reads them (see fuzz_bbs.cpp),
from BBS files written by tools/bbsfiles.py."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import bbsfiles as bf  # noqa: E402


def seed(key, files, own_directory=False):
    present = 0
    body = b""
    for i, data in enumerate(files):
        if data is None:
            continue
        present |= 1 << i
        body += struct.pack("<H", len(data)) + data
    return bytes([key | (4 if own_directory else 0), present]) + body


def bbs(users, aliases=0, level=10, directory=".."):
    n = len(users)
    return [bf.sysdat2(directory), bf.sysdat1(level, aliases), bytes(256 * 2), bytes(1280),
            b"".join(users), bf.index_file(n), bf.index_file(n) if aliases else None, bytes(22 * n)]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    users = [bf.user("Ann", "pw", "555-1", "01-01-70"), bf.user("Bob", "PW", "555-1", "01-01-70"),
             bf.user("Cy", "pw", " 555-1 ", "02-02-70", deleted=1),
             bf.user("Dee", "x", "555-2", "", level=3), bf.user("Eve", "pw", "", "", locked=1)]
    seeds = {
        "phone": seed(0, bbs(users)),
        "password": seed(2, bbs(users, aliases=1)),
        "birthday": seed(3, bbs(users, level=-32768)),
        "no-users": seed(1, bbs([])),
        "missing-mwork-files": seed(0, bbs(users)[:2] + [None] * 6),
        "short-index": seed(0, bbs(users)[:5] + [b"\1" * 7, None, b""]),
        "own-directory": seed(0, bbs(users, directory=".."), own_directory=True),
        "full-width-texts": seed(0, bbs([bf.user("N" * 31, "P" * 16, "1" * 13, "9" * 9)] * 2)),
        "all-keys": seed(8, bbs(users, aliases=1)),
        "all-keys-full-width": seed(8, bbs([bf.user("N" * 31, "P" * 16, "1" * 13, "9" * 9, Alias="A" * 31,
                                                    city="C" * 31)] * 3, aliases=1)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
