# A scripted SOCKS5 proxy for the tests, on 127.0.0.1 only. argv[1] is a JSON
# list with one entry per connection to accept in turn; each entry lists
# [threshold, hex] steps: once the connection has received `threshold` bytes
# in all, the proxy sends `hex` (or, for "close", ends its side). It prints its port first, then for each
# connection, once the client closes it, every byte it received as hex.
import json
import socket
import sys

connections = json.loads(sys.argv[1])
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(('127.0.0.1', 0))
server.listen(8)
server.settimeout(60)
print(server.getsockname()[1], flush=True)
for steps in connections:
    conn, _ = server.accept()
    conn.settimeout(60)
    steps = list(steps)
    received = b''
    while True:
        while steps and steps[0][0] <= len(received):
            step = steps.pop(0)[1]
            if step == 'close':
                conn.shutdown(socket.SHUT_WR)
            else:
                conn.sendall(bytes.fromhex(step))
        try:
            data = conn.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not data:
            break
        received += data
    conn.close()
    print(received.hex(), flush=True)
