"""Writes BBS files field by field, at the offsets the BBS gives them.

This is deliberately independent of the program's own record structures:
every field is placed by its offset and width from the file layouts, so a
wrong layout in the program shows up as a wrong report instead of hiding
behind a shared definition.
"""

import os
import struct

RECORD_SIZE = 256
FAREA_RECORD_SIZE = 1280
INDEX_ENTRY_SIZE = 6

# (offset, width, kind) of each field that the program or the tests touch.
SYSDAT2_FIELDS = {
    "Node1sMainDirectory": (0, 81, "text"),
}

SYSDAT1_FIELDS = {
    "BoardName": (0, 41, "text"),
    "SysopName": (41, 41, "text"),
    "BoardStartDate": (82, 9, "text"),
    "TotalNodes": (95, 2, "int16"),
    "NewUserSecurityLevel": (113, 2, "int16"),
    "TotalCalls": (121, 4, "int32"),
    "SystemPassword": (133, 16, "text"),
    "AllowAliasesFlag": (157, 2, "int16"),
    "MajorVersionNumber": (167, 2, "int16"),
    "MinorVersionNumber": (169, 2, "int16"),
    "ClearPrivateFileAreasFlag": (185, 2, "int16"),
}

USERS_FIELDS = {
    "Name": (0, 31, "text"),
    "Password": (31, 16, "text"),
    "CityAndState": (47, 31, "text"),
    "PhoneNumber": (78, 13, "text"),
    "Birthday": (91, 9, "text"),
    "DateOfFirstCall": (100, 9, "text"),
    "DateAndTimeOfLastCall": (109, 15, "text"),
    "DateOfLastFileCheck": (124, 9, "text"),
    "SecurityLevel": (133, 2, "int16"),
    "NumberOfCalls": (135, 2, "int16"),
    "ExpertModeFlag": (145, 2, "int16"),
    "LockedOutFlag": (147, 2, "int16"),
    "MarkedForDeletionFlag": (149, 2, "int16"),
    "NumberOfCallsToday": (151, 2, "int16"),
    "QWKNetworkNode": (163, 2, "int16"),
    "NumberOfFilesUploaded": (165, 4, "int32"),
    "NumberOfMessagesPosted": (181, 4, "int32"),
    "CheckForWaitingMessagesFlag": (189, 2, "int16"),
    "SubscriptionExpirationDate": (191, 9, "text"),
    "Alias": (200, 31, "text"),
    "NumberOfBytesDownloadedToday": (233, 4, "int32"),
    "ArchiveUsedInQWKFlag": (237, 2, "int16"),
}


def _as_bytes(value):
    return value if isinstance(value, bytes) else value.encode("latin-1")


def record(layout, **values):
    """One record: each named field written at its offset, the rest zero.

    A text exactly as wide as its field is written without a terminator, as
    damaged or foreign files may hold it.
    """
    data = bytearray(RECORD_SIZE)
    for name, value in values.items():
        offset, width, kind = layout[name]
        if kind == "text":
            text = _as_bytes(value)
            if len(text) > width:
                raise ValueError(f"{name}: {len(text)} bytes do not fit in {width}")
            data[offset:offset + width] = text.ljust(width, b"\0")
        elif kind == "int16":
            struct.pack_into("<h", data, offset, value)
        else:
            struct.pack_into("<i", data, offset, value)
    return bytes(data)


def sysdat2(main_directory):
    return record(SYSDAT2_FIELDS, Node1sMainDirectory=main_directory)


def sysdat1(new_user_level=10, aliases=0):
    return record(SYSDAT1_FIELDS, BoardName="The Sample Board", SysopName="Sam Sysop",
                  BoardStartDate="01-01-94", TotalNodes=2, NewUserSecurityLevel=new_user_level,
                  SystemPassword="NOTSHOWN", AllowAliasesFlag=aliases, MajorVersionNumber=6)


def user(name, password="", phone="", birthday="", level=10, deleted=0, locked=0, **more):
    return record(USERS_FIELDS, Name=name, Password=password, PhoneNumber=phone,
                  Birthday=birthday, SecurityLevel=level, MarkedForDeletionFlag=deleted,
                  LockedOutFlag=locked, CityAndState=more.pop("city", "Springfield, IL"),
                  **more)


def index_file(count):
    """An index that ascends by key, one entry per user."""
    return b"".join(struct.pack("<Ih", 1000 + 7 * n, n) for n in range(1, count + 1))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_tree(root, users, new_user_level=10, aliases=0, main_directory="..",
              conferences=3, file_areas=2):
    """A BBS under root/BBS with node 1 in root/BBS/NODE1; returns the node dir.

    `users` is a list of USERS.DAT records (bytes). The main directory
    defaults to "..", which works from the node directory on any host.
    """
    main = os.path.join(root, "BBS")
    mwork = os.path.join(main, "MWORK")
    node = os.path.join(main, "NODE1")
    write(os.path.join(node, "SYSDAT2.DAT"), sysdat2(main_directory))
    write(os.path.join(main, "SYSDAT1.DAT"), sysdat1(new_user_level, aliases))
    write(os.path.join(mwork, "MCONF.DAT"), bytes(RECORD_SIZE * conferences))
    write(os.path.join(mwork, "FAREA.DAT"), bytes(FAREA_RECORD_SIZE * file_areas))
    write(os.path.join(mwork, "USERS.DAT"), b"".join(users))
    write(os.path.join(mwork, "USERS.IDX"), index_file(len(users)))
    if aliases:
        write(os.path.join(mwork, "ALIAS.IDX"), index_file(len(users)))
    write(os.path.join(mwork, "USERS.SUP"), bytes((10 * conferences + 2 * file_areas) * len(users)))
    return node


def _cell(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] == '"':
        return text[1:-1]
    return text


def parse_user_table(text):
    """Users from a text table: name | password | phone | birthday | level |
    flags, and a city where a seventh column gives one.

    Flags: D marks the user for deletion, L locks the user out. A cell in
    double quotes is taken as it stands, so it can keep its blanks.
    """
    users = []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, password, phone, birthday, level, flags, *city = (_cell(c) for c in line.split("|"))
        users.append(user(name, password, phone, birthday, int(level), deleted=int("D" in flags),
                          locked=int("L" in flags), **({"city": city[0]} if city else {})))
    return users
