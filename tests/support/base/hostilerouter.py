# A hostile router for the tests, on the loopback of a namespace of the test's own: it answers
# the SSDP discovery on 239.255.255.250:1900 and serves HTTP on a port of its choosing, both
# in the way the mode names. Prints "ready PORT" once both listen.
import http.server
import socket
import struct
import sys
import threading
import time

mode = sys.argv[1]

# NAT-PMP modes: a gateway on UDP 5351 that answers the public address request as the mode
# names, and nothing else. Prints "ready 5351" once it listens.
NATPMP = {
    # 6 bytes instead of 12: the address would be read from beyond the answer.
    "natpmp-short": b"\x00\x80\x00\x00\x00\x01",
    "natpmp-header-only": b"\x00\x80\x00",
    "natpmp-version": b"\x01\x80\x00\x00\x00\x00\x00\x01\xcb\x00\x71\x4d",
    "natpmp-opcode": b"\x00\x82\x00\x00\x00\x00\x00\x01\xcb\x00\x71\x4d",
    "natpmp-refused": b"\x00\x80\x00\x02\x00\x00\x00\x01\x00\x00\x00\x00",
    "natpmp-long": b"\x00\x80\x00\x00\x00\x00\x00\x01\xcb\x00\x71\x4d\x00\x00\x00\x00",
    "natpmp-good": b"\x00\x80\x00\x00\x00\x00\x00\x01\xcb\x00\x71\x4d",
}
if mode in NATPMP:
    pmp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    pmp.bind(("0.0.0.0", 5351))
    print("ready 5351", flush=True)
    while True:
        data, peer = pmp.recvfrom(4096)
        if data[:2] == b"\x00\x00":
            pmp.sendto(NATPMP[mode], peer)

GOOD_DESC = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>CONTROL</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL>
</service></serviceList></device></deviceList></device></deviceList></device></root>
"""


def answer_ip(address):
    return ("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<s:Body><u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
            "<NewExternalIPAddress>%s</NewExternalIPAddress></u:GetExternalIPAddressResponse>"
            "</s:Body></s:Envelope>" % address)


FAULT = ("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
         "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>501</errorCode>"
         "<errorDescription>Action Failed</errorDescription></UPnPError></detail></s:Fault>"
         "</s:Body></s:Envelope>")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, length=None):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data) if length is None else length))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        control = "/ctl"
        if mode == "desc-garbage":
            return self.send(200, b"\x00\xff<<<>>>" * 300)
        if mode == "desc-http-error":
            return self.send(500, "<html>Internal Server Error</html>")
        if mode == "desc-huge":
            self.send_response(200)
            self.send_header("Content-Length", str(200 * 1024 * 1024))
            self.end_headers()
            chunk = b"<x>" + b"a" * 65536 + b"</x>"
            try:
                for _ in range(3200):
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        if mode == "desc-endless":
            self.send_response(200)
            self.send_header("Content-Length", "100000000")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"<")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        if mode == "desc-elsewhere":
            control = "http://192.0.2.1:5000/ctl"
        self.send(200, GOOD_DESC.replace("CONTROL", control))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(min(length, 65536))
        if mode == "soap-fault":
            return self.send(500, FAULT)
        if mode == "soap-garbage":
            return self.send(200, b"\x01\x02 not xml at all " * 50)
        if mode == "soap-not-an-address":
            return self.send(200, answer_ip("203.0.113"))
        if mode == "soap-endless":
            self.send_response(200)
            self.send_header("Content-Length", "100000000")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"<a>" * 1000)
                    time.sleep(0.01)
            except OSError:
                pass
            return
        self.send(200, answer_ip("203.0.113.77"))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
port = server.server_address[1]
threading.Thread(target=server.serve_forever, daemon=True).start()

ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ssdp.bind(("0.0.0.0", 1900))
ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                socket.inet_aton("239.255.255.250") + socket.inet_aton("127.0.0.1"))
print("ready %d" % port, flush=True)


def answer(location):
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
            "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
            "USN: uuid:test::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
            "LOCATION: %s\r\n\r\n" % location).encode()


while True:
    data, peer = ssdp.recvfrom(4096)
    if not data.startswith(b"M-SEARCH"):
        continue
    if mode == "ssdp-garbage":
        for i in range(20):
            ssdp.sendto(b"\xff\xfe garbage " * 40, peer)
        ssdp.sendto(answer("not a url"), peer)
        ssdp.sendto(b"HTTP/1.1 200 OK\r\nST: x\r\n\r\n", peer)
    elif mode == "ssdp-elsewhere":
        ssdp.sendto(answer("http://192.0.2.1:%d/desc.xml" % port), peer)
    elif mode == "ssdp-flood":
        # Answers without end, each one pointing somewhere else, far faster than they can be read.
        def flood():
            n = 0
            payload = b"A" * 60000
            while True:
                n += 1
                try:
                    ssdp.sendto(answer("http://10.%d.%d.%d:80/d.xml" % (n >> 16 & 255, n >> 8 & 255, n & 255)), peer)
                    ssdp.sendto(payload, peer)
                except OSError:
                    time.sleep(0.001)
        threading.Thread(target=flood, daemon=True).start()
    else:
        ssdp.sendto(answer("http://127.0.0.1:%d/desc.xml" % port), peer)
