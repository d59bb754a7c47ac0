"""Another node of the BBS, on another PC: a real SMB2 client (impacket's)
that reaches a share served by Samba, opens one file denying nothing, and
does what its standard input asks, one line at a time:

    lock START LENGTH     an exclusive byte-range lock that does not wait
    share START LENGTH    a shared one, as a reader takes
    unlock START LENGTH
    read START LENGTH

It answers each with one line: "ok" (a read adds how many bytes came), or
the NT status of a refusal, and after an unlock "released" with the
monotonic time at which it asked for the unlock. It is run by Debian's own Python, which has python3-impacket:

    smb_node.py PORT USER PASSWORD SHARE PATH
"""

import sys
import time

from impacket import smb3structs as smb2
from impacket.smbconnection import SessionError, SMBConnection


def lock_request(connection, tree, file_id, start, length, flags):
    """SMB2 LOCK, built here: impacket's own lock() joins the lock elements as
    text, which Python 3 refuses."""
    server = connection.getSMBServer()
    element = smb2.SMB2_LOCK_ELEMENT()
    element["Offset"] = start
    element["Length"] = length
    element["Flags"] = flags
    request = smb2.SMB2Lock()
    request["FileID"] = file_id
    request["LockCount"] = 1
    request["LockSequence"] = 0
    request["Locks"] = element.getData()
    packet = server.SMB_PACKET()
    packet["Command"] = smb2.SMB2_LOCK
    packet["TreeID"] = tree
    packet["Data"] = request
    answer = server.recvSMB(server.sendSMB(packet))
    return answer["Status"]


def status_name(status):
    from impacket import nt_errors
    return nt_errors.ERROR_MESSAGES.get(status, (hex(status),))[0]


def main():
    port, user, password, share, path = sys.argv[1:6]
    connection = SMBConnection("127.0.0.1", "127.0.0.1", sess_port=int(port),
                               preferredDialect=smb2.SMB2_DIALECT_21)
    connection.login(user, password)
    tree = connection.connectTree(share)
    file_id = connection.openFile(tree, path, desiredAccess=smb2.FILE_READ_DATA | smb2.FILE_WRITE_DATA,
                                  shareMode=smb2.FILE_SHARE_READ | smb2.FILE_SHARE_WRITE)
    print("open", flush=True)
    for line in sys.stdin:
        verb, start, length = line.split()
        start, length = int(start), int(length)
        if verb == "read":
            try:
                data = connection.readFile(tree, file_id, start, length)
                print("ok", len(data), flush=True)
            except SessionError as error:
                print(status_name(error.getErrorCode()), flush=True)
            continue
        flags = {"lock": smb2.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | smb2.SMB2_LOCKFLAG_FAIL_IMMEDIATELY,
                 "share": smb2.SMB2_LOCKFLAG_SHARED_LOCK | smb2.SMB2_LOCKFLAG_FAIL_IMMEDIATELY,
                 "unlock": smb2.SMB2_LOCKFLAG_UNLOCK}[verb]
        # Taken before the request: a program that the unlock wakes may
        # end before the answer comes back.
        letting_go = time.monotonic()
        status = lock_request(connection, tree, file_id, start, length, flags)
        if status != 0:
            print(status_name(status), flush=True)
        elif verb == "unlock":
            print("released", letting_go, flush=True)
        else:
            print("ok", flush=True)
    connection.closeFile(tree, file_id)
    connection.logoff()


if __name__ == "__main__":
    main()
