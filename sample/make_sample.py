"""Builds the sample BBS from users.txt into a folder of the build.

The main directory is stored as C:\\BBS, as on a DOS machine; run the
program with VARNOK_DRIVE_C set to <out>/c and the node folder as its
current directory.
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import bbsfiles  # noqa: E402


def main():
    out = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "users.txt"), encoding="utf-8") as f:
        users = bbsfiles.parse_user_table(f.read())
    shutil.rmtree(out, ignore_errors=True)
    node = bbsfiles.make_tree(os.path.join(out, "c"), users, main_directory="C:\\BBS")
    print(node)


if __name__ == "__main__":
    main()
