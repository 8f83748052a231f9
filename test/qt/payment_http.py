#!/usr/bin/env python3
"""A merchant's web server for the payment-server tests, on 127.0.0.1 only.

Usage: payment_http.py LOG BODIES [CERT KEY]
Prints the port it listens on, then serves:
  GET  /f/NAME      the file BODIES/NAME as a payment request
  GET  /stream      100 MB without a length, in 16 KiB pieces 5 ms apart
  GET  /biglen      a Content-Length of 10,000,000, then as /stream
  GET  /stall       nothing at all, for 60 s
  POST /pay/NAME    reads the payment, answers with the file BODIES/NAME
Each request and how a stream ended is appended to LOG as one line.
With CERT and KEY it speaks TLS.
"""
import http.server
import os
import socket
import ssl
import sys
import threading
import time

LOG, BODIES = sys.argv[1], sys.argv[2]
lock = threading.Lock()


def log(line):
    with lock:
        with open(LOG, "a") as f:
            f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # A small send buffer, so that what the server counts as sent is
        # close to what the client took.
        self.request.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 16384)
        super().setup()

    def log_message(self, *args):
        pass

    def stream(self, name, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/TAVRIN-paymentrequest")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        piece = b"x" * 16384
        try:
            while sent < 100 * 1000 * 1000:
                self.wfile.write(piece)
                self.wfile.flush()
                sent += len(piece)
                # Paced, so that what it counts as sent does not depend on
                # how much the kernel buffers while the client is busy.
                time.sleep(0.005)
        except OSError:
            log("CLOSED %s %d" % (name, sent))
            return
        log("DONE %s %d" % (name, sent))

    def do_GET(self):
        log("GET %s UA=%s ACCEPT=%s" % (self.path, self.headers.get("User-Agent"), self.headers.get("Accept")))
        if self.path.startswith("/f/"):
            with open(os.path.join(BODIES, os.path.basename(self.path[3:])), "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/TAVRIN-paymentrequest")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/stream":
            self.stream("stream", None)
        elif self.path == "/biglen":
            self.stream("biglen", 10 * 1000 * 1000)
        elif self.path == "/stall":
            time.sleep(60)
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        log("POST %s CT=%s ACCEPT=%s CL=%s UA=%s BODY=%s" % (
            self.path, self.headers.get("Content-Type"), self.headers.get("Accept"),
            self.headers.get("Content-Length"), self.headers.get("User-Agent"), body.hex()))
        with open(os.path.join(BODIES, os.path.basename(self.path[5:])), "rb") as f:
            answer = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/TAVRIN-paymentack")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
