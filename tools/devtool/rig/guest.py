"""The program that serves stations inside the emulated machine (see emulator.py).

`python3 -m devtool.rig.guest FD`, where FD is the machine's end of the link to the real one."""

import contextlib
import dataclasses
import sys
import threading
from pathlib import Path

from . import processes, wine
from .link import Link, unpack
from .pool import StationPool
from .setup import scratch_folder
from .station import Setting


class _WayBack:
    """Setting.host inside the machine: commands and fixtures are the real machine's to run."""

    def __init__(self, link):
        self._link = link

    def run(self, command, folder):
        status, output, errors = self._link.call("run", command, str(folder))
        return status, unpack(output), unpack(errors)

    def fixture(self, name, command):
        return self._link.call("fixture", name, command)


class _Guest:
    """Answers the real machine's calls."""

    def __init__(self):
        self.link = None
        self.finished = threading.Event()
        self._pool = None
        self._workers = 1
        self._running = 0
        self._lock = threading.Lock()

    def on_ping(self):
        """The seconds since the kernel started."""
        return float(Path("/proc/uptime").read_text().split()[0])

    def on_make_template(self, arch, target):
        with scratch_folder() as scratch:
            wine.make_template(arch, scratch, Path(target))

    def on_start(self, fields, workers):
        paths = {name: Path(fields[name]) for name in ("bin_dir", "template", "temp_root")}
        setting = Setting(**{**fields, **paths, "host": _WayBack(self.link)})
        self._pool = StationPool(setting)
        self._workers = workers

    def on_run(self, program, arguments, timeout, urgent):
        def run(station, _):
            return station.run(program, arguments, timeout, urgent)

        # A station takes long to start here: a new one only when all are busy.
        with self._lock:
            self._running += 1
            self._pool.widen(min(self._running, self._workers))
        try:
            return dataclasses.asdict(self._pool.submit(run, None).result())
        finally:
            with self._lock:
                self._running -= 1

    def on_finish(self):
        """Ends the stations."""
        if self._pool:
            self._pool.__exit__(None, None, None)
            self._pool = None

    def on_power_off(self):
        self.finished.set()


def main():
    descriptor = int(sys.argv[1])
    guest = _Guest()
    guest.link = Link(descriptor, descriptor, guest).start()
    # Ends when the real machine says so, or has gone.
    threading.Thread(target=lambda: (guest.link.wait_closed(), guest.finished.set()),
                     daemon=True).start()
    try:
        guest.finished.wait()
    finally:
        # Normally the stations have ended already. If the link broke, nothing may start any more.
        processes.stop_all()
        with contextlib.suppress(Exception):
            guest.on_finish()


if __name__ == "__main__":
    main()
