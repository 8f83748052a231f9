"""A fake UPnP internet gateway on 127.0.0.1 for the port-mapping tests.

Answers SSDP searches (multicast 239.255.255.250:1900 joined on loopback),
serves a device description with a WANIPConnection service, and answers its
SOAP actions; every request is appended to the log file given as the first
argument ("GET <path>" or "<Action> Name=value ..."). Prints "ready" once
both sockets listen. Replies carry no length: the body ends with the
connection. Only for a private network namespace: it multicasts."""
import ctypes
import re
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

LOG = sys.argv[1]
EXTERNAL = '93.184.216.34'
WANIP = 'urn:schemas-upnp-org:service:WANIPConnection:1'
lock = threading.Lock()


def note(line):
    with lock, open(LOG, 'a') as f:
        f.write(line + '\n')


def service(kind, name):
    return ('<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:%s</serviceId>'
            '<controlURL>/ctl/%s</controlURL><eventSubURL>/evt/%s</eventSubURL><SCPDURL>/%s.xml</SCPDURL>'
            '</service>' % (kind, name, name, name, name))


DESC = ('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">'
        '<specVersion><major>1</major><minor>0</minor></specVersion><device>'
        '<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>'
        '<friendlyName>fake</friendlyName><UDN>uuid:fake-igd</UDN><deviceList><device>'
        '<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList>'
        + service('urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1', 'CmnIfCfg') +
        '</serviceList><deviceList><device>'
        '<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>'
        + service(WANIP, 'IPConn') +
        '</serviceList></device></deviceList></device></deviceList></device></root>')

ANSWERS = {
    'GetStatusInfo': '<NewConnectionStatus>Connected</NewConnectionStatus>'
                     '<NewLastConnectionError>ERROR_NONE</NewLastConnectionError><NewUptime>100</NewUptime>',
    'GetExternalIPAddress': '<NewExternalIPAddress>%s</NewExternalIPAddress>' % EXTERNAL,
}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body):
        data = body.encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/xml; charset="utf-8"')
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def do_GET(self):
        note('GET ' + self.path)
        self.reply(DESC)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0))).decode()
        action = self.headers.get('SOAPAction', '').strip('"').split('#')[-1]
        args = re.findall(r'<(New\w+)>([^<]*)</\1>', body)
        note(' '.join([action] + ['%s=%s' % a for a in args]))
        self.reply('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                   's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                   '<u:%sResponse xmlns:u="%s">%s</u:%sResponse></s:Body></s:Envelope>'
                   % (action, WANIP, ANSWERS.get(action, ''), action))


# Ends with the test that started it, however the test ends.
ctypes.CDLL(None).prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM

http = HTTPServer(('127.0.0.1', 0), Handler)
threading.Thread(target=http.serve_forever, daemon=True).start()

ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ssdp.bind(('', 1900))
ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                socket.inet_aton('239.255.255.250') + socket.inet_aton('127.0.0.1'))
print('ready', flush=True)
while True:
    data, peer = ssdp.recvfrom(4096)
    if not data.startswith(b'M-SEARCH'):
        continue
    st = re.search(rb'(?im)^ST:\s*(\S+)', data)
    st = st.group(1).decode() if st else 'upnp:rootdevice'
    note('SEARCH ' + st)
    ssdp.sendto(('HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\nUSN: uuid:fake-igd::%s\r\n'
                 'EXT:\r\nSERVER: fake/1 UPnP/1.1\r\nLOCATION: http://127.0.0.1:%d/rootDesc.xml\r\n\r\n'
                 % (st, st, http.server_address[1])).encode(), peer)
