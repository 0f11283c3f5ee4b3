#!/usr/bin/env python3
"""Streams an ASF file over MMS on loopback, as a Windows Media server does.

  mms_server.py tcp  PORT FILE [options]   MMS over TCP
  mms_server.py http PORT FILE [options]   MMS over HTTP

Each line that it prints says what a client did ("command 27", "keep-alive"), so that a test can
judge the exchange. Options:
  --ping N         send a ping before the header and after every N data packets (TCP)
  --split N        send the header in N pieces
  --meta           send a metadata chunk with a playlist generation before the header (HTTP)
  --change         after the stream, change to the same file again as the next stream (HTTP)
  --keep-going     serve further connections after the first stream ends
  --fault KIND     misbehave once the client asks for the stream:
                   garbage, endless-header, huge-length, zero-length, oversized-packet, stall,
                   no-end (close the connection after the last packet, without the end command or
                   chunk)
"""

import argparse
import socket
import struct
import sys
import threading
import time
import uuid

DATA_OBJECT = uuid.UUID("75B22636-668E-11CF-A6D9-00AA0062CE6C").bytes_le
FILE_PROPERTIES = uuid.UUID("8CABDCA1-A947-11CF-8EE4-00C00C205365").bytes_le
STREAM_PROPERTIES = uuid.UUID("B7DC0791-A9B7-11CF-8EE6-00C00C205365").bytes_le


def log(text):
    print(text, flush=True)


class AsfFile:
    """The header (with the Data Object's head) and the data packets of an ASF file."""

    def __init__(self, path):
        data = open(path, "rb").read()
        header_size = struct.unpack_from("<Q", data, 16)[0]
        if data[header_size:header_size + 16] != DATA_OBJECT:
            raise SystemExit("no Data Object after the header")
        self.header = data[:header_size + 50]
        properties = data.find(FILE_PROPERTIES) + 24
        self.packet_size = struct.unpack_from("<I", data, properties + 72)[0]
        self.file_size = struct.unpack_from("<Q", data, properties + 16)[0]
        count = struct.unpack_from("<Q", data, header_size + 40)[0]
        start = header_size + 50
        self.packets = [data[start + i * self.packet_size:start + (i + 1) * self.packet_size]
                        for i in range(count)]
        self.streams = []  # (number, "audio" or "video"), in header order
        position = data.find(STREAM_PROPERTIES)
        while 0 <= position < header_size:
            number = struct.unpack_from("<H", data, position + 24 + 48)[0] & 0x7F
            kind = struct.unpack_from("<I", data, position + 24)[0]
            self.streams.append((number, "audio" if kind == 0xF8699E40 else "video"))
            position = data.find(STREAM_PROPERTIES, position + 1)

    @staticmethod
    def without_padding(packet):
        """The packet less its padding bytes, as servers send it."""
        flags = packet[0]
        offset = 0
        if flags & 0x80:
            offset = 1 + (flags & 0x0F)
            flags = packet[offset]
        offset += 2
        sizes = (0, 1, 2, 4)
        fields = []
        for shift in (5, 1, 3):  # packet length, sequence, padding length
            size = sizes[(flags >> shift) & 3]
            fields.append(int.from_bytes(packet[offset:offset + size], "little"))
            offset += size
        padding = fields[2]
        if padding == 0 or any(packet[len(packet) - padding:]):
            return packet
        return packet[:len(packet) - padding]


def recv_exact(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def pieces(data, count):
    size = max(1, -(-len(data) // count))
    return [data[i:i + size] for i in range(0, len(data), size)]


class TcpSession:
    def __init__(self, connection, asf, options):
        self.connection = connection
        self.asf = asf
        self.options = options
        self.sequence = 0

    def command(self, command_id, prefix1=0, prefix2=0, payload=b""):
        payload += b"\0" * (-len(payload) % 8)
        units = len(payload) // 8
        packet = struct.pack("<IIIIII", 1, 0xB00BFACE, 8 * units + 32, 0x20534D4D, units + 4,
                             self.sequence)
        packet += struct.pack("<dIIII", 0.0, units + 2, 0x00040000 | command_id, prefix1, prefix2)
        self.sequence += 1
        self.connection.sendall(packet + payload)

    def media(self, kind, flags, payload, sequence=0):
        self.connection.sendall(struct.pack("<IBBH", sequence, kind, flags, len(payload) + 8)
                                + payload)

    def receive(self):
        head = recv_exact(self.connection, 16)
        signature, length = struct.unpack_from("<II", head, 4)
        if signature != 0xB00BFACE:
            raise ConnectionError("not a command: %r" % head)
        rest = recv_exact(self.connection, length)
        command_id = struct.unpack_from("<H", rest, 20)[0]
        log("command %d sequence %d" % (command_id, struct.unpack_from("<I", rest, 4)[0]))
        return command_id, head + rest

    def expect_pong(self):
        command_id, _ = self.receive()
        if command_id != 27:
            raise ConnectionError("ping not answered")

    def ping(self):
        self.command(27)
        self.expect_pong()

    def send_header(self):
        fault = self.options.fault
        if fault == "endless-header":
            while True:
                self.media(2, 0x04, b"\0" * 1000)
        if fault == "zero-length":
            self.connection.sendall(struct.pack("<IBBH", 0, 2, 0, 0))
            return
        parts = pieces(self.asf.header, self.options.split)
        for index, part in enumerate(parts):
            flags = 0x0C if index == len(parts) - 1 else 0x04
            self.media(2, flags, part, index)
            if index == 0 and len(parts) > 1 and self.options.ping:
                self.ping()

    def send_data(self):
        fault = self.options.fault
        if fault == "garbage":
            self.connection.sendall(b"NOT A STREAM AT ALL, JUST TEXT\r\n" * 20)
            return
        if fault == "huge-length":
            self.connection.sendall(struct.pack("<IIII", 1, 0xB00BFACE, 0x7FFFFFF0, 0) + b"\0" * 64)
            return
        if fault == "oversized-packet":
            self.media(4, 0, b"\x82" * (self.asf.packet_size + 1))
            return
        for index, packet in enumerate(self.asf.packets):
            if fault == "stall" and index == 2:
                time.sleep(3600)
            self.media(4, 0, AsfFile.without_padding(packet), index)
            if self.options.ping and (index + 1) % self.options.ping == 0:
                self.command(27)
                self.expect_pong()
        if fault == "no-end":
            return
        log("end of stream")
        self.command(30)

    def run(self):
        while True:
            command_id, packet = self.receive()
            if command_id == 1:
                self.command(1, 0, 0, struct.pack("<IIdIIII", 0xF0F0F0EF, 0x0004000B, 0.0, 0, 0,
                                                  0, 0) + b"\0" * 16)
            elif command_id == 24:  # Some clients ask for the protocol first.
                self.command(21, 0, 0, b"\0" * 8)
            elif command_id == 2:
                self.command(2, 0, 0)
            elif command_id == 5:
                name = packet[48 + 8:].decode("utf-16-le", "replace").split("\0")[0]
                log("open %s" % name)
                payload = struct.pack("<IIIIdII", 0, 0, 0, 0, 0.0, 0, 0)
                payload += struct.pack("<dIIIIII", 0.0, self.asf.packet_size,
                                       len(self.asf.packets), 0, 0, 0, len(self.asf.header))
                self.command(6, 0, 0, payload.ljust(64, b"\0"))
            elif command_id == 21:
                self.command(17, 0, 0, b"\0" * 8)
                self.send_header()
            elif command_id == 51:
                log("select %s" % packet[40:].hex())
                self.command(33, 0, 0)
            elif command_id == 7:
                self.command(5, 0, 0)
                self.send_data()
                return
            elif command_id == 13:
                return
            elif command_id == 27:
                pass


class HttpSession:
    def __init__(self, connection, asf, options, state):
        self.connection = connection
        self.asf = asf
        self.options = options
        self.state = state

    def request(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.connection.recv(4096)
            if not chunk:
                return None
            data += chunk
        return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")

    def chunk(self, kind, payload, sequence=0, flags=0):
        if kind in (b"$H", b"$D"):
            body = struct.pack("<IBBH", sequence, 0, flags, len(payload) + 8) + payload
        else:
            body = payload
        self.connection.sendall(kind + struct.pack("<H", len(body)) + body)

    def send_header(self):
        if self.options.meta:
            self.chunk(b"$M", b"\0" * 4 + b"playlist-gen-id=7,broadcast-id=3")
        for index, part in enumerate(pieces(self.asf.header, self.options.split)):
            self.chunk(b"$H", part, index, 0x0C)

    def run(self):
        text = self.request()
        if text is None:
            return
        first = text.split("\r\n")[0]
        pragmas = [line for line in text.split("\r\n") if line.lower().startswith("pragma:")]
        if first.startswith("POST"):
            log("keep-alive %s" % first)
            self.connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            return
        playing = any("xPlayStrm=1" in p for p in pragmas)
        log("%s %s" % ("play" if playing else "describe", first))
        for pragma in pragmas:
            if "stream-switch" in pragma:
                log(pragma)
        fault = self.options.fault
        if fault == "garbage" and not playing:
            self.connection.sendall(b"\x00\x01garbage garbage\r\n" * 40)
            return
        if fault == "endless-header" and not playing:
            self.connection.sendall(b"HTTP/1.0 200 OK\r\n")
            while True:
                self.connection.sendall(b"X-Filler: " + b"a" * 1000 + b"\r\n")
        content_type = "application/x-mms-framed" if playing else "application/vnd.ms.wms-hdr.asfv1"
        self.connection.sendall(
            ("HTTP/1.0 200 OK\r\nServer: Cougar/9.01.01.3814\r\nContent-Type: %s\r\n"
             "Pragma: no-cache,client-id=3581263,features=\"seekable,stridx\"\r\n"
             "Cache-Control: no-cache\r\n\r\n" % content_type).encode())
        self.send_header()
        if not playing:
            return
        if fault == "huge-length":
            self.connection.sendall(b"$D\xff\xff" + b"\0" * 8 + b"\x82" * 1000)
            return
        if fault == "zero-length":
            self.connection.sendall(b"$D\x00\x00")
            return
        if fault == "oversized-packet":
            self.chunk(b"$D", b"\x82" * (self.asf.packet_size + 1))
            return
        for stream in range(2 if self.options.change else 1):
            if stream:
                self.chunk(b"$C", b"\0" * 4)
                self.send_header()
            for index, packet in enumerate(self.asf.packets):
                if fault == "stall" and index == 2:
                    time.sleep(3600)
                self.chunk(b"$D", AsfFile.without_padding(packet), index)
        if fault == "no-end":
            return
        log("end of stream")
        self.chunk(b"$E", b"\0" * 4)
        time.sleep(1)


def serve_forever(port, handle):
    """Accepts connections on loopback and runs `handle(connection)` for each on a thread."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    log("listening on %d" % port)

    def run(connection):
        try:
            handle(connection)
        except (ConnectionError, OSError) as error:
            log("connection ended: %s" % error)
        finally:
            connection.close()

    while True:
        connection, _ = listener.accept()
        log("connected")
        threading.Thread(target=run, args=(connection,), daemon=True).start()


def serve(options):
    asf = AsfFile(options.file)
    state = {}
    if options.protocol == "tcp":
        serve_forever(options.port, lambda connection: TcpSession(connection, asf, options).run())
    else:
        serve_forever(options.port,
                      lambda connection: HttpSession(connection, asf, options, state).run())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("protocol", choices=("tcp", "http"))
    parser.add_argument("port", type=int)
    parser.add_argument("file")
    parser.add_argument("--ping", type=int, default=0)
    parser.add_argument("--split", type=int, default=1)
    parser.add_argument("--keep-going", action="store_true")
    parser.add_argument("--meta", action="store_true")
    parser.add_argument("--change", action="store_true")
    parser.add_argument("--fault", default="")
    serve(parser.parse_args())


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
