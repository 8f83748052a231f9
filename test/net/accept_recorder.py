# Listeners on 127.0.0.1 for the tests that record when they accept. argv[1]
# is "close" (end each connection at once) or "hold" (keep it open), argv[2:]
# the ports (0: any free one). Prints the ports on one line, then for every
# connection "<port> <seconds since start>" (the test program's own only:
# own_peer.py). Ends after 20 s or when the test closes its output.
import select
import socket
import sys
import time

from own_peer import from_test

mode = sys.argv[1]
listeners = []
for port in sys.argv[2:]:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', int(port)))
    s.listen(16)
    listeners.append(s)
start = time.monotonic()
held = []
try:
    print(' '.join(str(s.getsockname()[1]) for s in listeners), flush=True)
    while time.monotonic() - start < 20:
        ready, _, _ = select.select(listeners, [], [], 0.2)
        for s in ready:
            conn, _ = s.accept()
            if not from_test(conn):
                conn.close()
                continue
            print('%d %.3f' % (s.getsockname()[1], time.monotonic() - start), flush=True)
            if mode == 'close':
                conn.close()
            else:
                held.append(conn)
except BrokenPipeError:
    pass
