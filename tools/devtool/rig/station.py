"""Everything that one Windows program at a time has to itself."""

import dataclasses
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from ..common import ROOT, Failure
from . import wine
from .agent import Agent
from .processes import Process, tied
from .sound_server import SoundServer

# What would lead a program to the user's own desktop, devices, Wine or proxy.
# The real-time priority of a program that keeps time with a sound device (the sound server's is
# above it).
_PROGRAM_PRIORITY = 3

_FOREIGN = re.compile(r"DISPLAY|XAUTHORITY|(WAYLAND|XDG|DBUS|PULSE|WINE).*|.*_proxy", re.I)


@dataclasses.dataclass
class Setting:
    """What the stations of one run have in common."""
    arch: str
    bin_dir: Path
    template: Path     # The Wine prefix to start from.
    temp_root: Path    # Where programs get their folders.
    host: object       # Runs commands and makes fixtures: the module `host`, or a way to it.
    slowdown: int = 1  # How many times longer a wait may take.
    machine: object = None  # The emulated machine that has the stations, if they are not here.


@dataclasses.dataclass
class Outcome:
    status: int | None  # None after a time-out.
    output: str
    seconds: float


class Station:
    """A Wine prefix, a screen and a sound server. Make, use and close it on one thread."""

    def __init__(self, setting, display=None, pulse_server=None):
        """The user's own display and sound server are used only if they are given."""
        self.setting = setting
        self.folder = Path(tempfile.mkdtemp(prefix="trplayer-station-"))
        self.reusable = True
        self.sound = None
        self._services = []
        self._log = self.folder / "log"
        self._prefix = self.folder / "prefix"
        self.env = {
            **{name: value for name, value in os.environ.items() if not _FOREIGN.fullmatch(name)},
            **wine.environment(setting.arch, self._prefix),
            "HOME": str(self.folder), "TMPDIR": str(self.folder), "LP_NUM_THREADS": "2",
            "MESA_SHADER_CACHE_DISABLE": "true", "RIG_SLOWDOWN": str(setting.slowdown),
            "RIG_BIN_DIR": str(setting.bin_dir), "RIG_SOURCE_DIR": str(ROOT),
            "RIG_SCREEN_FILE": str(self.folder / "Xvfb_screen0")}
        try:
            self._start(display, pulse_server)
        except Failure as failure:
            log = self._log.read_text(errors="replace") if self._log.exists() else ""
            self.close()
            raise Failure(f"{log}The rig did not start: {failure}") from None

    def _start(self, display, pulse_server):
        if not pulse_server:
            self.sound = SoundServer(self.folder / "pulse", self.env, self._log)
            self._services.append(self.sound.process)
        self.env |= pulse_server or self.sound.environment
        self.env |= display or self._start_screen()
        wine.clone(self.setting.template, self._prefix)
        self._wine_server = wine.start_server(self.env, self._log)
        self._services.append(self._wine_server)
        keeper = Process(self.command("desktop_keeper.exe"), self._log, env=self.env,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stop_signal=signal.SIGKILL)
        self._services.append(keeper)
        if not keeper.stdout.readline():
            raise Failure("Wine runs no program")
        if self.sound:
            self.sound.wait_until_ready()

    def _start_screen(self):
        screen = Process(tied(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-fbdir",
                               self.folder, "-nolisten", "tcp", "-nocursor", "-noreset", "-s", "0"]),
                         self._log, niceness=-5, env=self.env, stdout=subprocess.PIPE)
        self._services.append(screen)
        if not (number := screen.stdout.readline().decode().strip()):
            raise Failure("Xvfb has ended")
        return {"DISPLAY": f":{number}"}

    def command(self, program, *arguments):
        return [wine.LOADERS[self.setting.arch], self.setting.bin_dir / program, *arguments]

    def run(self, program, arguments, timeout, urgent=False, keeps_time=False):
        """Runs a program of the build in a fresh folder, with an agent at its service. An `urgent`
        one goes ahead of ordinary processes; one that `keeps_time` with a sound device, with Wine's
        server and the sound server, ahead of all of them."""
        start = time.monotonic()
        temp_dir = Path(tempfile.mkdtemp(dir=self.setting.temp_root))
        scratch = Path(tempfile.mkdtemp(dir=self.folder))
        niceness = -10 if urgent else 0
        log_start = self._log.stat().st_size if self._log.exists() else 0
        with Agent(self, temp_dir, scratch, niceness) as agent:
            # Below the sound server (Wine's server hands on every wake between the program's
            # threads), so that neither waits for the other.
            self._wine_server.keep_time(_PROGRAM_PRIORITY + 1 if keeps_time else 0)
            process = Process(self.command(program, *arguments), scratch / "output", niceness,
                              stop_signal=signal.SIGKILL, cwd=temp_dir,
                              real_time=_PROGRAM_PRIORITY if keeps_time else 0,
                              env={**self.env, **agent.environment, "RIG_TEMP_DIR": str(temp_dir)})
            try:
                status = process.wait(timeout)
            except subprocess.TimeoutExpired:
                status = None
            process.stop()
            self._wine_server.keep_time(0)
        output = (scratch / "output").read_text(errors="replace")
        if status != 0:
            output += agent.background_output()
            # What the station's own services (Wine's server, the screen, the sound) said meanwhile.
            if self._log.exists() and (said := self._log.read_bytes()[log_start:]):
                output += f"--- the station\n{said[-4000:].decode(errors='replace')}\n"
            self.reusable = False
        for folder in (temp_dir, scratch):
            shutil.rmtree(folder, ignore_errors=True)
        wine.empty_profile(self.setting.template, self._prefix)
        return Outcome(status, output, time.monotonic() - start)

    def close(self):
        for service in reversed(self._services):
            service.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
