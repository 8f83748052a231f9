# Tells the test program's own connections to a fake server from other
# programs': where the tests share the machine's loopback (no network of
# their own could be made), another program may connect to any listener
# there, and a fake server that took it for the test's would answer it in
# the test's place. The test program is the one that started the server.
import os
import socket


def _endpoint(address, port):
    """An IPv4 endpoint as /proc/net/tcp writes it."""
    return '%08X:%04X' % (int.from_bytes(socket.inet_aton(address), 'little'), port)


def from_test(conn):
    """Whether the IPv4 connection conn, accepted here, was made by a socket
    of the process that started this one."""
    peer, here = conn.getpeername(), conn.getsockname()
    wanted = (_endpoint(*peer), _endpoint(*here))
    with open('/proc/net/tcp') as f:
        next(f)
        inodes = [fields[9] for fields in (line.split() for line in f) if (fields[1], fields[2]) == wanted]
    owner = '/proc/%d/fd' % os.getppid()
    for fd in os.listdir(owner):
        try:
            if os.readlink(os.path.join(owner, fd)) in ('socket:[%s]' % inode for inode in inodes if inode != '0'):
                return True
        except OSError:
            continue  # closed meanwhile
    return False


def accept_own(server):
    """The next connection to the listening socket that the test program
    made, with its peer's address; others are closed unanswered. The
    server's time-out bounds each wait, as for accept()."""
    while True:
        conn, address = server.accept()
        if from_test(conn):
            return conn, address
        conn.close()
