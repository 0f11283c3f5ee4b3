#!/usr/bin/env python3
"""Streams an ASF file over RTSP on loopback, as a Windows Media server does: the ASF header in the
description, each data packet in an interleaved RTP frame, the end as a SET_PARAMETER. With a
RealMedia file it is a Real server instead: the streams in the description, each media packet in
an interleaved RDT frame (one of them behind a control packet in the same frame), the end as an RDT
control packet.

  rtsp_server.py PORT FILE [--server NAME|none] [--fault KIND]

It prints each request that a client sends ("request DESCRIBE rtsp://... cseq 1"), and each answer
that a client gives to the server's own requests. With --announce, a Windows Media stream is
followed by the same file again as the next stream of a playlist. Faults, once the client asks to play:
garbage, huge-length, endless-header, no-answer (to DESCRIBE), stall, no-end (Windows Media:
close the connection after the last packet, without the end of the stream).
"""

import argparse
import base64
import struct
import sys
import threading
import time

sys.path.insert(0, __import__("os").path.dirname(__file__))
from mms_server import AsfFile, log, serve_forever  # noqa: E402


def read_message(connection, buffer):
    while b"\r\n\r\n" not in buffer[0]:
        chunk = connection.recv(4096)
        if not chunk:
            raise ConnectionError("closed")
        buffer[0] += chunk
    head, rest = buffer[0].split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0"))
    while len(rest) < length:
        chunk = connection.recv(4096)
        if not chunk:
            raise ConnectionError("closed")
        rest += chunk
    buffer[0] = rest[length:]
    return lines[0], fields, rest[:length], lines[1:]


class RtspSession:
    """What both kinds of server do with a connection: answer requests and log them."""

    LOGGED = ("Range", "Speed", "Bandwidth", "Transport", "Session")

    def __init__(self, connection, options):
        self.connection = connection
        self.options = options
        self.buffer = [b""]
        self.lock = threading.Lock()

    def send(self, data):
        with self.lock:
            self.connection.sendall(data)

    def reply(self, fields, extra="", body=b""):
        text = "RTSP/1.0 200 OK\r\nCSeq: %s\r\n" % fields.get("cseq", "0")
        if self.options.server != "none":
            text += "Server: %s\r\n" % self.options.server
        if body:
            text += "Content-Length: %d\r\n" % len(body)
        self.send((text + extra + "\r\n").encode() + body)

    def next_request(self):
        """The method and fields of the client's next request; its answers to ours are logged."""
        while True:
            first, fields, _, lines = read_message(self.connection, self.buffer)
            parts = first.split(" ")
            if first.startswith("RTSP/"):
                log("answer %s cseq %s" % (first, fields.get("cseq")))
                continue
            log("request %s %s cseq %s" % (parts[0], parts[1], fields.get("cseq")))
            for line in lines:
                if line.split(":")[0] in self.LOGGED:
                    log("  " + line)
            return parts[0], fields


class RealMediaFile:
    """The PROP values, the streams (MDPR) and the media packets of a RealMedia file."""

    def __init__(self, path):
        data = open(path, "rb").read()
        self.streams = []
        self.packets = []
        self.flags = 0
        position = 0
        while position + 8 <= len(data):
            chunk, size = data[position:position + 4], struct.unpack_from(">I", data, position + 4)[0]
            body = position + 10
            if chunk == b"PROP":
                self.flags = struct.unpack_from(">H", data, body + 38)[0]
            elif chunk == b"MDPR":
                fields = struct.unpack_from(">HIIIIIII", data, body)
                cursor = body + 30
                name = data[cursor + 1:cursor + 1 + data[cursor]]
                cursor += 1 + data[cursor]
                mime = data[cursor + 1:cursor + 1 + data[cursor]]
                cursor += 1 + data[cursor]
                length = struct.unpack_from(">I", data, cursor)[0]
                self.streams.append(dict(number=fields[0], max_bit_rate=fields[1],
                                         max_packet_size=fields[3], start=fields[5],
                                         preroll=fields[6], duration=fields[7], name=name,
                                         mime=mime, specific=data[cursor + 4:cursor + 4 + length]))
            elif chunk == b"DATA":
                count = struct.unpack_from(">I", data, body)[0]
                cursor = position + 18
                for _ in range(count):
                    _, length, stream, stamp, _, flags = struct.unpack_from(">HHHIBB", data, cursor)
                    self.packets.append((stream, stamp, flags, data[cursor + 12:cursor + length]))
                    cursor += length
                break
            if size == 0:
                break
            position += size


def b64(data):
    return base64.b64encode(data).decode()


class RealSession(RtspSession):
    LOGGED = RtspSession.LOGGED + ("Subscribe", "RealChallenge2", "If-Match", "ClientChallenge",
                                   "CompanyID")

    def __init__(self, connection, media, options):
        super().__init__(connection, options)
        self.media = media

    def description(self):
        sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=<No title>\r\n"
               "a=StreamCount:integer;%d\r\na=Flags:integer;%d\r\n"
               "a=Title:buffer;\"%s\"\r\na=Author:buffer;\"%s\"\r\n"
               % (len(self.media.streams), self.media.flags, b64(b"Test tone"), b64(b"trplayer")))
        for index, stream in enumerate(self.media.streams):
            sdp += ("m=audio 0 RTP/AVP 101\r\na=control:streamid=%d\r\n"
                    "a=MaxBitRate:integer;%d\r\na=MaxPacketSize:integer;%d\r\n"
                    "a=StartTime:integer;%d\r\na=Preroll:integer;%d\r\na=length:npt=%.3f\r\n"
                    "a=StreamName:string;\"%s\"\r\na=mimetype:string;\"%s\"\r\n"
                    "a=OpaqueData:buffer;\"%s\"\r\n"
                    "a=ASMRuleBook:string;\"#($Bandwidth < 67959),TimestampDelivery=T;"
                    "#($Bandwidth >= 67959),AverageBandwidth=%d;\"\r\n"
                    % (index, stream["max_bit_rate"], stream["max_packet_size"], stream["start"],
                       stream["preroll"], stream["duration"] / 1000.0, stream["name"].decode(),
                       stream["mime"].decode(), b64(stream["specific"]), stream["max_bit_rate"]))
        return sdp.encode()

    def stream(self):
        if self.options.fault == "garbage":
            self.send(b"\x17garbage that is not a frame" * 10)
            return
        if self.options.fault == "huge-length":
            self.send(b"$\0\xff\xff\x40" + b"\0" * 100)
            return
        for index, (number, stamp, flags, payload) in enumerate(self.media.packets):
            if self.options.fault == "stall" and index == 2:
                time.sleep(3600)
            rdt = bytes([0x40 | (number & 1) << 1]) + (index & 0xFFFF).to_bytes(2, "big")
            rdt += bytes([0 if flags & 2 else 1]) + stamp.to_bytes(4, "big") + b"\0\0" + payload
            if index == 3:
                # A control packet of 9 bytes (a round-trip request) ahead of the data packet.
                rdt = b"\x00\xff\x03" + b"\x07" * 6 + rdt
            self.send(b"$\0" + len(rdt).to_bytes(2, "big") + rdt)
            if index == 5:
                self.send(b"SET_PARAMETER rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 201\r\n"
                                        b"Content-Length: 5\r\n\r\nhello")
        log("end of stream")
        self.send(b"$\0\0\x0a\x00\xff\x06" + b"\0" * 7)

    def run(self):
        while True:
            method, fields = self.next_request()
            if method == "OPTIONS":
                self.reply(fields, "RealChallenge1: 0123456789abcdef0123456789abcdef01234567\r\n")
            elif method == "DESCRIBE":
                self.reply(fields, "ETag: 22-9-1\r\nContent-Type: application/sdp\r\n",
                           self.description())
            elif method == "SETUP":
                self.reply(fields, "Session: 9071;timeout=80\r\n")
            elif method == "SET_PARAMETER":
                self.reply(fields)
            elif method == "PLAY":
                self.reply(fields, "RTP-Info: url=streamid=0;seq=0;rtptime=0\r\n")
                threading.Thread(target=self.stream, daemon=True).start()
            elif method == "TEARDOWN":
                self.reply(fields)
                return


class Session(RtspSession):
    def __init__(self, connection, asf, options):
        super().__init__(connection, options)
        self.asf = asf
        self.server_cseq = 100
        self.announce = options.announce
        self.port = 0

    def description(self, port):
        header = base64.b64encode(self.asf.header).decode()
        sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\n"
               "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64,%s\r\n" % header)
        for number, kind in self.asf.streams:
            control = ("rtsp://127.0.0.1:%d/full/stream=%d" % (port, number) if kind == "video"
                       else "audio")
            sdp += "m=%s 0 RTP/AVP 96\r\na=control:%s\r\na=stream:%d\r\n" % (kind, control, number)
        return sdp.encode()

    def frame(self, index, packet):
        payload = AsfFile.without_padding(packet)
        if index % 2:
            # Two CSRC identifiers and the optional fields of flags 0x10 and 0x20.
            rtp = bytes([0x82, 0x60]) + index.to_bytes(2, "big") + b"\0" * 8 + b"\1" * 8
            asf_head = bytes([0x70, 0, 0, 0]) + b"\2" * 8
        else:
            rtp = bytes([0x80, 0x60]) + index.to_bytes(2, "big") + b"\0" * 8
            asf_head = bytes([0x40, 0, 0, 0])
        body = rtp + asf_head + payload
        return b"$\0" + len(body).to_bytes(2, "big") + body

    def stream(self):
        fault = self.options.fault
        if fault == "garbage":
            self.send(b"\x17garbage that is not a frame" * 10)
            return
        if fault == "huge-length":
            self.send(b"$\0\xff\xff" + b"\x80" * 100)
            return
        if fault == "endless-header":
            self.send(b"SET_PARAMETER rtsp://x RTSP/1.0\r\n")
            while True:
                self.send(b"X-Filler: " + b"a" * 1000 + b"\r\n")
        for index, packet in enumerate(self.asf.packets):
            if fault == "stall" and index == 2:
                time.sleep(3600)
            self.send(self.frame(index, packet))
            if index == 3:
                self.server_cseq += 1
                self.send(("SET_PARAMETER %s RTSP/1.0\r\nCSeq: %d\r\nContent-Length: 9\r\n\r\n"
                           "Ping: one" % ("rtsp://127.0.0.1/", self.server_cseq)).encode())
        if fault == "no-end":
            return
        body = b"EOF: true\r\n"
        self.server_cseq += 1
        log("end of stream")
        self.send(("SET_PARAMETER rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: %d\r\nContent-Type: "
                   "application/x-wms-contentdesc\r\nContent-Length: %d\r\n\r\n"
                   % (self.server_cseq, len(body))).encode() + body)
        if self.announce:
            self.announce = False
            sdp = self.description(self.port)
            self.server_cseq += 1
            log("announced")
            self.send(("ANNOUNCE rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: %d\r\nContent-Type: "
                       "application/sdp\r\nContent-Length: %d\r\n\r\n"
                       % (self.server_cseq, len(sdp))).encode() + sdp)

    def run(self, port):
        self.port = port
        while True:
            method, fields = self.next_request()
            if method == "OPTIONS":
                self.reply(fields, "Public: DESCRIBE, SETUP, PLAY, TEARDOWN\r\n")
            elif method == "DESCRIBE":
                if self.options.fault == "no-answer":
                    return
                self.reply(fields, "Content-Type: application/sdp\r\n", self.description(port))
            elif method == "SETUP":
                self.reply(fields, "Session: 7311;timeout=60\r\nTransport: %s\r\n"
                           % fields.get("transport", ""))
            elif method in ("SET_PARAMETER", "GET_PARAMETER"):
                self.reply(fields)
            elif method == "PLAY":
                self.reply(fields, "Range: npt=0.000-\r\n")
                threading.Thread(target=self.stream, daemon=True).start()
            elif method == "TEARDOWN":
                self.reply(fields)
                return
            else:
                self.send(b"RTSP/1.0 501 Not Implemented\r\nCSeq: %s\r\n\r\n"
                          % fields.get("cseq", "0").encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("file")
    parser.add_argument("--server", default="WMServer/9.1.1.3814")
    parser.add_argument("--fault", default="")
    parser.add_argument("--announce", action="store_true")
    options = parser.parse_args()
    real = open(options.file, "rb").read(4) == b".RMF"
    media = RealMediaFile(options.file) if real else AsfFile(options.file)
    if real and options.server.startswith("WMServer"):
        options.server = "RealServer Version 9.0.2.794 (linux-2.2-libc6-i586-server)"

    def handle(connection):
        if real:
            RealSession(connection, media, options).run()
        else:
            Session(connection, media, options).run(options.port)

    serve_forever(options.port, handle)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
