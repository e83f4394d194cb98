# A tiny STUN responder for the test router: answers every binding request with the address
# and port it came from, which is how the router daemon learns its WAN address is public.
# With a third argument, a file: the address it holds, when there is one, stands for the
# sender's (the WAN address a provider gave anew).
import socket
import struct
import sys

MAGIC = 0x2112A442

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((sys.argv[1], int(sys.argv[2])))
print("ready", flush=True)
while True:
    data, (host, port) = sock.recvfrom(2048)
    if len(data) < 20 or struct.unpack("!H", data[:2])[0] != 0x0001:
        continue
    if len(sys.argv) > 3:
        try:
            with open(sys.argv[3], encoding="ascii") as given:
                host = given.read().strip() or host
        except OSError:
            pass
    ip = socket.inet_aton(host)
    xored = struct.pack("!HHBBH", 0x0020, 8, 0, 1, port ^ (MAGIC >> 16)) + struct.pack(
        "!I", struct.unpack("!I", ip)[0] ^ MAGIC)
    mapped = struct.pack("!HHBBH", 0x0001, 8, 0, 1, port) + ip
    body = xored + mapped
    sock.sendto(struct.pack("!HHI", 0x0101, len(body), MAGIC) + data[8:20] + body, (host, port))
