#!/usr/bin/env python3
"""Streams an ASF file over RTSP on loopback, as a Windows Media server does: the ASF header in the
description, each data packet in an interleaved RTP frame, the end as a SET_PARAMETER.

  rtsp_server.py PORT FILE [--server NAME] [--fault KIND]

It prints each request that a client sends ("request DESCRIBE rtsp://... cseq 1"), and each answer
that a client gives to the server's own requests. Faults, once the client asks to play:
garbage, huge-length, endless-header, no-answer (to DESCRIBE), stall.
"""

import argparse
import base64
import socket
import sys
import threading
import time

sys.path.insert(0, __import__("os").path.dirname(__file__))
from mms_server import AsfFile, log  # noqa: E402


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


class Session:
    def __init__(self, connection, asf, options):
        self.connection = connection
        self.asf = asf
        self.options = options
        self.buffer = [b""]
        self.lock = threading.Lock()
        self.server_cseq = 100

    def send(self, data):
        with self.lock:
            self.connection.sendall(data)

    def reply(self, fields, extra="", body=b""):
        text = "RTSP/1.0 200 OK\r\nCSeq: %s\r\nServer: %s\r\n" % (fields.get("cseq", "0"),
                                                                    self.options.server)
        if body:
            text += "Content-Length: %d\r\n" % len(body)
        self.send((text + extra + "\r\n").encode() + body)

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
        body = b"EOF: true\r\n"
        self.server_cseq += 1
        self.send(("SET_PARAMETER rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: %d\r\nContent-Type: "
                   "application/x-wms-contentdesc\r\nContent-Length: %d\r\n\r\n"
                   % (self.server_cseq, len(body))).encode() + body)
        log("end of stream")

    def run(self, port):
        while True:
            first, fields, body, lines = read_message(self.connection, self.buffer)
            parts = first.split(" ")
            if first.startswith("RTSP/"):
                log("answer %s cseq %s" % (first, fields.get("cseq")))
                continue
            log("request %s %s cseq %s" % (parts[0], parts[1], fields.get("cseq")))
            for line in lines:
                if line.split(":")[0] in ("Range", "Speed", "Bandwidth", "Transport", "Session"):
                    log("  " + line)
            method = parts[0]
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
    options = parser.parse_args()
    asf = AsfFile(options.file)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(8)
    log("listening on %d" % options.port)

    def handle(connection):
        try:
            Session(connection, asf, options).run(options.port)
        except (ConnectionError, OSError) as error:
            log("connection ended: %s" % error)
        finally:
            connection.close()

    while True:
        connection, _ = listener.accept()
        log("connected")
        threading.Thread(target=handle, args=(connection,), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
