"""Acts on Linux for one running test. The other end is tests/support/agent.cpp."""

import contextlib
import random
import re
import secrets
import socket
import tempfile
import threading
from pathlib import Path

from ..common import Failure
from . import host
from .processes import Process

# A command that talks to the test's servers or sound devices has to run where the test runs, even
# if that is an emulated machine.
_NEEDS_STATION = re.compile(r"127\.0\.0\.\d|localhost|\bpa(ctl|cat|play|rec)\b")
# Below the range that the kernel hands out by itself.
_PORTS = range(20000, 32000)


def _decode(message):
    fields = []
    while message:
        length, _, rest = message.partition(b":")
        fields.append(rest[:int(length)].decode(errors="surrogateescape"))
        message = rest[int(length):]
    return fields


def _encode(fields):
    raw = [field if isinstance(field, bytes) else str(field).encode(errors="replace")
           for field in fields]
    return b"".join(b"%d:%b" % (len(field), field) for field in raw)


def _is_listened_on(port):
    tables = [Path("/proc/net") / name for name in ("tcp", "tcp6")]
    return any(re.search(rf":{port:04X} 0+:0000 0A ", table.read_text())
               for table in tables if table.exists())


class Agent:
    """Each request names one of the `on_` methods, which returns the fields of the answer."""

    def __init__(self, station, temp_dir, scratch, niceness):
        self._station = station
        self._temp_dir = temp_dir
        self._scratch = scratch
        self._niceness = niceness
        self._background = []  # (command, process, its log)
        self._reserved_ports = []
        self._lock = threading.Lock()
        self._key = secrets.token_hex(16)  # Other users of the machine can reach the port too.
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.environment = {"RIG_AGENT_PORT": str(self._listener.getsockname()[1]),
                            "RIG_AGENT_KEY": self._key}

    def __enter__(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def __exit__(self, *_):
        self._listener.shutdown(socket.SHUT_RDWR)
        for _, process, _ in self._background:
            process.stop()
        for reservation in self._reserved_ports:
            reservation.close()

    def background_output(self):
        logs = [(command, log.read_text(errors="replace")) for command, _, log in self._background]
        return "".join(f"--- {command}\n{text[-4000:]}\n" for command, text in logs if text)

    def _accept(self):
        with self._listener, contextlib.suppress(OSError):
            while True:
                connection, _ = self._listener.accept()
                threading.Thread(target=self._answer, args=[connection], daemon=True).start()

    def _answer(self, connection):
        with connection, contextlib.suppress(OSError, ValueError):
            key, name, *arguments = _decode(connection.makefile("rb").read())
            if not secrets.compare_digest(key, self._key):
                return
            try:
                answer = ["", *(getattr(self, f"on_{name}")(*arguments) or [])]
            except (Failure, OSError) as failure:
                answer = [failure]
            connection.sendall(_encode(answer))

    def on_run(self, command):
        if _NEEDS_STATION.search(command):
            return host.run(command, self._temp_dir, self._station.env)
        return self._station.setting.host.run(command, str(self._temp_dir))

    def on_fixture(self, name, command):
        return [self._station.setting.host.fixture(name, command)]

    def on_scratch_file(self):
        with tempfile.NamedTemporaryFile(dir=self._scratch, delete=False) as file:
            return [file.name]

    def on_free_port(self):
        for port in random.sample(_PORTS, 1000):
            # The name is machine-wide, and is given up with the socket.
            reservation = socket.socket(socket.AF_UNIX)
            with contextlib.suppress(OSError), socket.socket() as probe:
                reservation.bind(f"\0trplayer-port-{port}")
                probe.bind(("127.0.0.1", port))
                self._reserved_ports.append(reservation)
                return [port]
        raise Failure("No port is free")

    def on_start(self, command):
        log = Path(self.on_scratch_file()[0])
        env = {**self._station.env, "PATH": self._station.env["PATH"] + ":/usr/sbin"}
        process = Process(["bash", "-c", command], log, self._niceness, cwd=self._temp_dir, env=env)
        with self._lock:
            self._background.append((command, process, log))
            return [len(self._background) - 1]

    def _process(self, index):
        return self._background[int(index)][1]

    def on_stop(self, index):
        self._process(index).stop()

    def on_wait(self, index):
        return [self._process(index).wait()]

    def on_output(self, index):
        return [self._background[int(index)][2].read_bytes()]

    def on_wait_for_port(self, index, port):
        self._process(index).wait_until(lambda: _is_listened_on(int(port)), f"port {port}")

    def on_discard_station(self):
        self._station.reusable = False

    def on_unplug(self, device):
        self.on_discard_station()
        self._station.sound.unplug(device)

    def on_plug_in(self, device):
        self._station.sound.plug_in(device)

    def on_stop_sound_server(self):
        self.on_discard_station()
        self._station.sound.process.stop()
