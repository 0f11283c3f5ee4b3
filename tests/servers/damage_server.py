#!/usr/bin/env python3
"""Plays valid exchanges of every streaming protocol on loopback, with seeded damage to what it
sends: replies cut short (and the connection closed there), bits flipped, and length fields set to
extremes (Content-Length, chunk sizes, FTP reply codes and passive addresses, MMS command and
packet lengths, ASF packet sizes, interleaved RTSP frame lengths, RTP and RDT headers).

  damage_server.py PORT FOLDER CASE_FILE

FOLDER holds tone.mp3, tone.asf and tone.rm. CASE_FILE holds "SEED PROTOCOL", read at each new
connection; the protocol is one of http (also playlists and HTTP proxies), socks, ftp, mmst, mmsh,
rtsp (Windows Media or Real, by the file that the URL names). The damage of a message follows from
the seed, the connection's number within the case and the message itself, so a seed repeats its
damage whatever the order in which threads send. Each damage is printed.
"""

import collections
import os
import random
import re
import socket
import struct
import sys
import threading
import types
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import mms_server  # noqa: E402
import rtsp_server  # noqa: E402
from mms_server import log  # noqa: E402

DECIMAL_EXTREMES = (b"0", b"1", b"-1", b"2147483647", b"2147483648", b"4294967295", b"4294967296",
                    b"9223372036854775807", b"18446744073709551616", b"99999999999999999999999")
HEX_EXTREMES = (b"0", b"1", b"ffffffff", b"7fffffffffffffff", b"ffffffffffffffffff", b"-1")
CODE_EXTREMES = (b"000", b"099", b"150", b"199", b"421", b"550", b"999", b"1000", b"2", b"-20")
# Passive addresses elsewhere, all of them on loopback or nowhere at all.
PASV_EXTREMES = (b"127,0,0,1,0,0", b"127,0,0,1,0,1", b"0,0,0,0,255,255", b"127,0,0,2,4,1",
                 b"255,255,255,255,255,255", b"999,999,999,999,999,999", b"127,0,0,1,256,65536",
                 b"-1,0,0,1,2,3", b"127,0,0,1")
BINARY_EXTREMES = (0, 1, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                   0x01000000, 0xFFFFFFFFFFFFFFFF, 0x8000000000000000)

ASF_OBJECTS = (mms_server.DATA_OBJECT, mms_server.FILE_PROPERTIES, mms_server.STREAM_PROPERTIES,
               bytes.fromhex("3026B2758E66CF11A6D900AA0062CE6C"))  # the Header Object


class Damager:
    """Decides the damage of each message on one connection."""

    def __init__(self, seed, connection):
        self.key = "%d/%s" % (seed, connection)
        self.rate = random.Random(self.key).choice((0.0, 0.02, 0.1, 0.3, 0.7))
        self.seen = collections.Counter()
        self.lock = threading.Lock()

    def damage(self, data):
        """The message as it is sent, and whether the connection ends after it."""
        if not data:
            return data, False
        with self.lock:
            digest = zlib.crc32(data)
            occurrence = self.seen[digest]
            self.seen[digest] += 1
        rng = random.Random("%s/%d/%d/%d" % (self.key, digest, len(data), occurrence))
        if rng.random() >= self.rate:
            return data, False
        kind = rng.randrange(3)
        if kind == 0:
            cut = rng.randrange(len(data))
            log("%s: cut at %d of %d" % (self.key, cut, len(data)))
            return data[:cut], True
        if kind == 1:
            data = bytearray(data)
            flips = rng.randint(1, 8)
            for _ in range(flips):
                front = min(len(data), 64)
                at = rng.randrange(front) if rng.random() < 0.5 else rng.randrange(len(data))
                data[at] ^= 1 << rng.randrange(8)
            log("%s: %d bits flipped in %d" % (self.key, flips, len(data)))
            return bytes(data), False
        return self.extreme(data, rng), False

    def extreme(self, data, rng):
        fields = text_fields(data) + binary_fields(data)
        if not fields:
            fields = [("binary", rng.randrange(len(data)), rng.choice((1, 2, 4)),
                       rng.choice(("little", "big")))]
        field = rng.choice(fields)
        if field[0] == "text":
            _, start, end, choices = field
            value = rng.choice(choices)
            log("%s: %r for %r" % (self.key, value, data[start:end]))
            return data[:start] + value + data[end:]
        _, at, width, order = field
        width = min(width, len(data) - at)
        value = rng.choice(BINARY_EXTREMES) & ((1 << (8 * width)) - 1)
        log("%s: %#x in %d bytes at %d" % (self.key, value, width, at))
        return data[:at] + value.to_bytes(width, order) + data[at + width:]


def text_fields(data):
    """The numbers of a text head (HTTP, RTSP, FTP, SDP) that say how much or where."""
    fields = []

    def add(pattern, choices, group=1):
        for match in re.finditer(pattern, data):
            fields.append(("text", match.start(group), match.end(group), choices))

    add(rb"(?i)content-length:[ \t]*(\d+)", DECIMAL_EXTREMES)
    add(rb"(?:^|\r\n)([0-9a-fA-F]+)\r\n", HEX_EXTREMES)  # Chunk sizes.
    add(rb"(?m)^(\d{3})[ -]", CODE_EXTREMES)  # FTP replies.
    add(rb"(?:HTTP|RTSP)/1\.[01] (\d{3})", CODE_EXTREMES)
    add(rb"\((\d+,\d+,\d+,\d+,\d+,\d+)\)", PASV_EXTREMES)
    add(rb"\(\|\|\|(\d+)\|\)", DECIMAL_EXTREMES)  # EPSV.
    add(rb"(?m)^213 (\d+)", DECIMAL_EXTREMES)  # SIZE.
    add(rb"(?i)content-range: bytes (\d+)-(\d+)/(\d+)", DECIMAL_EXTREMES, 3)
    add(rb"(?i)(?:a=maxps:|a=length:npt=|range: npt=|;timeout=|;interleaved=)([\d.]+)",
        DECIMAL_EXTREMES)
    add(rb"(?i)(?:maxpacketsize|avgpacketsize|streamcount|actualpreroll):integer;(\d+)",
        DECIMAL_EXTREMES)
    return fields


def binary_fields(data):
    """The length fields of binary framing: MMS over TCP and over HTTP, interleaved RTSP frames
    and the RTP or RDT packets in them, SOCKS replies, and the sizes of an ASF header."""
    fields = []
    if data[:8] == b"\x01\0\0\0\xce\xfa\x0b\xb0":  # An MMS command.
        fields += [("binary", 8, 4, "little"), ("binary", 16, 4, "little"),
                   ("binary", 32, 4, "little"), ("binary", 40, 4, "little")]
    elif len(data) >= 8 and data[4] in (0, 1, 2, 4) and \
            struct.unpack_from("<H", data, 6)[0] == len(data):  # An MMS media packet.
        fields += [("binary", 6, 2, "little"), ("binary", 0, 4, "little")]
    if data[:1] == b"$" and len(data) >= 4:
        if data[1:2] in (b"H", b"D", b"E", b"C", b"M"):  # MMS over HTTP.
            fields += [("binary", 2, 2, "little"), ("binary", 10, 2, "little"),
                       ("binary", 4, 4, "little")]
        else:  # An interleaved RTSP frame, with an RTP or RDT packet in it.
            fields += [("binary", 2, 2, "big"), ("binary", 4, 2, "big"), ("binary", 6, 2, "big"),
                       ("binary", 16, 4, "big"), ("binary", 20, 4, "big")]
    if data[:1] == b"\x05" and len(data) <= 32:  # A SOCKS reply.
        fields += [("binary", 1, 1, "big"), ("binary", 3, 1, "big"), ("binary", 4, 1, "big")]
    for guid in ASF_OBJECTS:
        at = data.find(guid)
        if at >= 0:
            fields.append(("binary", at + 16, 8, "little"))
            if guid == mms_server.FILE_PROPERTIES:
                fields += [("binary", at + 24 + 72, 4, "little"),
                           ("binary", at + 24 + 76, 4, "little"),
                           ("binary", at + 24 + 40, 8, "little")]
            if guid == mms_server.DATA_OBJECT:
                fields.append(("binary", at + 40, 8, "little"))
    return [field for field in fields if field[1] < len(data)]


class DamagedConnection:
    """A socket whose sends pass through a Damager. A cut ends the connection there."""

    def __init__(self, connection, damager):
        self.connection = connection
        self.damager = damager

    def sendall(self, data):
        data, cut = self.damager.damage(bytes(data))
        self.connection.sendall(data)
        if cut:
            self.connection.shutdown(socket.SHUT_RDWR)
            raise ConnectionError("cut")

    send = sendall

    def __getattr__(self, name):
        return getattr(self.connection, name)


class Case:
    """The case of the case file, and the number of each connection within it."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.current = None
        self.connections = 0

    def next_connection(self):
        with open(self.path) as file:
            text = file.read().split()
        seed, protocol = int(text[0]), text[1]
        with self.lock:
            if (seed, protocol) != self.current:
                self.current, self.connections = (seed, protocol), 0
            self.connections += 1
            return seed, protocol, self.connections


def read_head(connection, buffer):
    while b"\r\n\r\n" not in buffer[0]:
        chunk = connection.recv(4096)
        if not chunk:
            return None
        buffer[0] += chunk
        if len(buffer[0]) > 65536:
            return None
    head, buffer[0] = buffer[0].split(b"\r\n\r\n", 1)
    return head.decode("latin-1")


def serve_http(connection, files, port, rng, buffer):
    """A web server of the files and of two playlists that point back at it; also a proxy."""
    for _ in range(2):  # A tunnel's CONNECT, then the request in it.
        head = read_head(connection, buffer)
        if head is None:
            return
        lines = head.split("\r\n")
        method, target = (lines[0].split(" ") + ["", ""])[:2]
        log("request %s" % lines[0])
        if method == "CONNECT":
            connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            continue
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        name = target.split("?")[0].rsplit("/", 1)[-1]
        tone = b"http://127.0.0.1:%d/tone.mp3" % port
        if name == "list.asx":
            body = b'<asx version="3.0">\r\n<entry><ref href="' + tone + b'"/></entry>\r\n</asx>\r\n'
        elif name == "list.ram":
            body = tone + b"\r\n"
        elif name in files:
            body = files[name]
        else:
            connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        status, extra, start = "200 OK", "", 0
        match = re.match(r"bytes=(\d+)-", fields.get("range", ""))
        if match and int(match.group(1)) < len(body):
            start = int(match.group(1))
            status = "206 Partial Content"
            extra = "Content-Range: bytes %d-%d/%d\r\n" % (start, len(body) - 1, len(body))
        part = body[start:]
        chunked = rng.random() < 0.4
        framing = "Transfer-Encoding: chunked\r\n" if chunked else "Content-Length: %d\r\n" % len(
            part)
        connection.sendall(("HTTP/1.1 %s\r\nContent-Type: %s\r\nAccept-Ranges: bytes\r\nConnection: close\r\n%s%s\r\n"
                            % (status, "audio/mpeg" if name.endswith("mp3") else "video/x-ms-asf",
                               framing, extra)).encode())
        if method == "HEAD":
            return
        for at in range(0, len(part), 4096):
            piece = part[at:at + 4096]
            connection.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
        if chunked:
            connection.sendall(b"0\r\n\r\n")
        # One reply a connection, so that a length that promises more ends at the close.
        return


def serve_socks(connection, files, port, rng):
    greeting = mms_server.recv_exact(connection, 2)
    mms_server.recv_exact(connection, greeting[1])
    connection.sendall(b"\x05\x00")
    request = mms_server.recv_exact(connection, 4)
    if request[3] == 1:
        mms_server.recv_exact(connection, 6)
    elif request[3] == 3:
        mms_server.recv_exact(connection, mms_server.recv_exact(connection, 1)[0] + 2)
    else:
        mms_server.recv_exact(connection, 18)
    connection.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01" + struct.pack(">H", port))
    serve_http(connection, files, port, rng, [b""])


def serve_ftp(connection, files, damager):
    connection.sendall(b"220 ready\r\n")
    buffer = b""
    passive = None
    start = 0
    while True:
        while b"\r\n" not in buffer:
            chunk = connection.recv(4096)
            if not chunk:
                return
            buffer += chunk
        line, buffer = buffer.split(b"\r\n", 1)
        verb, _, argument = line.decode("latin-1").partition(" ")
        verb = verb.upper()
        log("command %s" % verb)
        name = argument.rsplit("/", 1)[-1]
        if verb == "USER":
            connection.sendall(b"331 password please\r\n")
        elif verb == "PASS":
            connection.sendall(b"230 logged in\r\n")
        elif verb == "TYPE":
            connection.sendall(b"200 binary\r\n")
        elif verb == "SIZE":
            if name in files:
                connection.sendall(b"213 %d\r\n" % len(files[name]))
            else:
                connection.sendall(b"550 no such file\r\n")
        elif verb in ("PASV", "EPSV"):
            if passive:
                passive.close()
            passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            passive.bind(("127.0.0.1", 0))
            passive.listen(1)
            passive.settimeout(10)
            number = passive.getsockname()[1]
            if verb == "PASV":
                connection.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n"
                                   % (number >> 8, number & 255))
            else:
                connection.sendall(b"229 Entering Extended Passive Mode (|||%d|)\r\n" % number)
        elif verb == "REST":
            start = int(argument) if argument.isdigit() else 0
            connection.sendall(b"350 restarting\r\n")
        elif verb == "RETR":
            if name not in files or not passive:
                connection.sendall(b"550 no such file\r\n")
                continue
            connection.sendall(b"150 opening\r\n")
            try:
                data, _ = passive.accept()
            except OSError:
                connection.sendall(b"425 no data connection\r\n")
                continue
            damaged = DamagedConnection(data, Damager(int(damager.key.split("/")[0]),
                                                      damager.key.split("/")[1] + "-data"))
            try:
                body = files[name][start:]
                for at in range(0, len(body), 4096):
                    damaged.sendall(body[at:at + 4096])
            except OSError:
                pass
            finally:
                data.close()
            start = 0
            connection.sendall(b"226 done\r\n")
        elif verb == "QUIT":
            connection.sendall(b"221 bye\r\n")
            return
        else:
            connection.sendall(b"502 not here\r\n")


def main():
    port, folder, case_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    files = {name: open(os.path.join(folder, name), "rb").read()
             for name in ("tone.mp3", "tone.asf", "tone.rm")}
    asf = mms_server.AsfFile(os.path.join(folder, "tone.asf"))
    real = rtsp_server.RealMediaFile(os.path.join(folder, "tone.rm"))
    case = Case(case_file)
    mms_options = types.SimpleNamespace(ping=0, split=1, keep_going=False, meta=False,
                                        change=False, fault="")
    rtsp_options = types.SimpleNamespace(server="WMServer/9.1.1.3814", fault="", announce=False)
    real_options = types.SimpleNamespace(
        server="RealServer Version 9.0.2.794 (linux-2.2-libc6-i586-server)", fault="",
        announce=False)

    def handle(raw):
        # A client that waits for what a damaged length promised sees the close soon.
        raw.settimeout(3)
        seed, protocol, number = case.next_connection()
        log("case %d %s connection %d" % (seed, protocol, number))
        damager = Damager(seed, number)
        connection = DamagedConnection(raw, damager)
        rng = random.Random("%d/%d/plan" % (seed, number))
        if protocol == "http":
            serve_http(connection, files, port, rng, [b""])
        elif protocol == "socks":
            serve_socks(connection, files, port, rng)
        elif protocol == "ftp":
            serve_ftp(connection, files, damager)
        elif protocol == "mmst":
            mms_server.TcpSession(connection, asf, mms_options).run()
        elif protocol == "mmsh":
            mms_server.HttpSession(connection, asf, mms_options, {}).run()
        elif protocol == "rtsp":
            # The Real dialect for the Real file; a client names the file in each request.
            peek = raw.recv(4096, socket.MSG_PEEK)
            if b"tone.rm" in peek:
                rtsp_server.RealSession(connection, real, real_options).run()
            else:
                rtsp_server.Session(connection, asf, rtsp_options).run(port)

    mms_server.serve_forever(port, handle)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
