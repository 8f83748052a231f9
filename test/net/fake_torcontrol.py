# A scripted Tor control port for the tests, on 127.0.0.1 only. argv[1] is a
# JSON object, or a list of them for the connections in turn (the last one
# serving the rest):
#   methods     the METHODS of the PROTOCOLINFO reply (default "NULL")
#   cookiefile  the COOKIEFILE of that reply (quoted), also the cookie for the hashes
#   badhash     send a SERVERHASH that does not match
#   add_onion   reply lines for ADD_ONION (default a service id and a key)
#   drop        end the connection 0.3 s after the ADD_ONION reply
#   endless     answer PROTOCOLINFO with "250-" and this text, line after line,
#               never ending the reply: until the connection fails or 64 MiB
#               went out, then print "sent <bytes>" and end the connection
# It prints its port, then per connection "connect", each line received as
# "recv <line>", for SAFECOOKIE "expect AUTHENTICATE <hex>" (the hash computed
# here with hmac), and "idle" once nothing more arrived for 0.3 s after a reply.
# Only the test program's connections count (own_peer.py).
# It ends after 20 s or when the test closes its output.
import hashlib
import hmac
import json
import os
import socket
import sys
import time

from own_peer import accept_own

SERVERKEY = b"Tor safe cookie authentication server-to-controller hash"
CLIENTKEY = b"Tor safe cookie authentication controller-to-server hash"

configs = json.loads(sys.argv[1])
if isinstance(configs, dict):
    configs = [configs]
cfg = configs[0]
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(('127.0.0.1', 0))
server.listen(4)
print(server.getsockname()[1], flush=True)
deadline = time.time() + 20


def reply(conn, lines):
    conn.sendall(''.join(l + '\r\n' for l in lines).encode())


def endless(conn, text):
    chunk = ('250-' + text + '\r\n').encode() * max(1, 65536 // (len(text) + 6))
    sent = 0
    # Sends until the controller drops the connection: a busy controller may
    # not read for a while, so the short time-out of the dialogue (which a
    # send also obeys) would end the flood before the controller's limit did.
    conn.settimeout(120)
    try:
        while sent < 64 << 20:
            conn.sendall(chunk)
            sent += len(chunk)
    except OSError:
        pass
    print('sent %d' % sent, flush=True)


def answer(conn, line):
    global cfg
    if line == 'PROTOCOLINFO 1' and 'endless' in cfg:
        endless(conn, cfg['endless'])
        return True
    if line == 'PROTOCOLINFO 1':
        auth = '250-AUTH METHODS=' + cfg.get('methods', 'NULL')
        if 'cookiefile' in cfg:
            auth += ' COOKIEFILE="' + cfg['cookiefile'] + '"'
        reply(conn, ['250-PROTOCOLINFO 1', auth, '250-VERSION Tor="0.4.7.13"', '250 OK'])
    elif line.startswith('AUTHCHALLENGE SAFECOOKIE '):
        cookie = open(cfg['cookiefile'], 'rb').read()
        client_nonce = bytes.fromhex(line.split(' ')[2])
        server_nonce = os.urandom(32)
        msg = cookie + client_nonce + server_nonce
        server_hash = hmac.new(SERVERKEY, msg, hashlib.sha256).digest()
        if cfg.get('badhash'):
            server_hash = bytes(32)
        print('expect AUTHENTICATE ' + hmac.new(CLIENTKEY, msg, hashlib.sha256).hexdigest(), flush=True)
        reply(conn, ['250 AUTHCHALLENGE SERVERHASH=%s SERVERNONCE=%s' % (server_hash.hex().upper(),
                                                                        server_nonce.hex().upper())])
    elif line.startswith('AUTHENTICATE'):
        reply(conn, ['250 OK'])
    elif line.startswith('ADD_ONION'):
        reply(conn, cfg.get('add_onion', ['250-ServiceID=abcdefghijklmnop', '250-PrivateKey=RSA1024:S2V5IQ==',
                                          '250 OK']))
        if cfg.get('drop'):
            time.sleep(0.3)
            return True
    else:
        reply(conn, ['510 Unrecognized command'])


connections = 0
try:
    while time.time() < deadline:
        server.settimeout(max(deadline - time.time(), 0.1))
        try:
            conn, _ = accept_own(server)
        except socket.timeout:
            break
        cfg = configs[min(connections, len(configs) - 1)]
        connections += 1
        print('connect', flush=True)
        conn.settimeout(0.3)
        buf = b''
        idle_told = True
        while time.time() < deadline:
            try:
                data = conn.recv(65536)
            except socket.timeout:
                if not idle_told:
                    print('idle', flush=True)
                    idle_told = True
                continue
            except ConnectionResetError:
                break
            if not data:
                break
            buf += data
            while b'\r\n' in buf:
                line, buf = buf.split(b'\r\n', 1)
                text = line.decode()
                print('recv ' + text, flush=True)
                if answer(conn, text):
                    buf = None
                    break
                idle_told = False
            if buf is None:
                break
        conn.close()
        print('closed', flush=True)
except BrokenPipeError:
    pass
