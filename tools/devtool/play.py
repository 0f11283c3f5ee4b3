"""`./dev play`: trplay.exe under Wine, on the user's sound server and display when there are any,
and on the rig's own otherwise."""

import array
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
from pathlib import Path

from . import packages
from .build import build
from .common import say
from .rig import host
from .rig.processes import Process
from .rig.setup import native_setting
from .rig.station import Station

# A rising and falling arpeggio of three seconds, each note faded in and out.
_NOTE = "floor(2*t)"
_SAMPLE = ("ffmpeg -loglevel error -f lavfi -i \"aevalsrc='0.4*sin(PI*mod(2*t,1))*sin(2*PI*t*261.63*"
           f"pow(2,(4*eq({_NOTE},1)+7*eq({_NOTE},2)+12*eq({_NOTE},3)+7*eq({_NOTE},4)+4*eq({_NOTE},5))"
           "/12))':c=stereo:s=44100:d=3\" -b:a 128k $OUT")
_URL = r"^[A-Za-z][A-Za-z0-9+.-]+://"


def sample():
    """The short sample that `./dev play` plays by default, made once into the cache."""
    return Path(host.fixture("sample.mp3", _SAMPLE))


def windows_path(path):
    """Wine's drive Z: is the root of the Linux file system."""
    return "Z:" + str(Path(path).absolute()).replace("/", "\\")


def _user_sound_server():
    """The environment that reaches the user's PulseAudio or PipeWire, or None."""
    server = os.environ.get("PULSE_SERVER")
    if not server:
        runtime = Path(os.environ.get("XDG_RUNTIME_DIR") or f"/run/user/{os.getuid()}")
        if not (runtime / "pulse/native").is_socket():
            return None
        server = f"unix:{runtime / 'pulse/native'}"
    environment = {"PULSE_SERVER": server}
    # The programs of the rig have a home of their own, where the user's cookie is not.
    for cookie in (os.environ.get("PULSE_COOKIE"), Path.home() / ".config/pulse/cookie",
                   Path.home() / ".pulse-cookie"):
        if cookie and Path(cookie).is_file():
            environment["PULSE_COOKIE"] = str(cookie)
            break
    if not shutil.which("pactl"):
        return None
    try:
        answer = subprocess.run(["pactl", "info"], env={**os.environ, **environment},
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    return environment if answer.returncode == 0 else None


def _user_display():
    """The environment that reaches the user's X display, or None."""
    display = os.environ.get("DISPLAY")
    if not display:
        return None
    number = display.partition(":")[2].partition(".")[0]
    if display.startswith(":") and not Path(f"/tmp/.X11-unix/X{number}").is_socket():
        return None
    environment = {"DISPLAY": display}
    authority = os.environ.get("XAUTHORITY") or Path.home() / ".Xauthority"
    if Path(authority).is_file():
        environment["XAUTHORITY"] = str(authority)
    return environment


def _relay(source, target, noise=None):
    """Copies as it comes, or line by line and without the lines that start with `noise`."""
    read = source.readline if noise else lambda: source.read1(4096)
    for text in iter(read, b""):
        if not (noise and text.startswith(noise)):
            target.write(text)
            target.flush()


class _SpeakerRecorder:
    """Hears what the rig's speaker plays, to tell the user what nobody else can hear."""
    _RATE = 44100
    _CHANNELS = 2
    _FRAME = 4 * _CHANNELS  # Bytes.

    def __init__(self, station):
        self._frames_sounding = 0
        self._peak = 0.0
        self._process = Process(
            ["parec", "-d", "speaker1.monitor", "--raw", "--format=float32le",
             f"--rate={self._RATE}", f"--channels={self._CHANNELS}", "--latency-msec=20"],
            env=station.env, stdout=subprocess.PIPE)
        self._reader = threading.Thread(target=self._hear)
        self._reader.start()

    def _hear(self):
        rest = b""
        for chunk in iter(lambda: self._process.stdout.read1(65536), b""):
            whole = (len(rest) + len(chunk)) // self._FRAME * self._FRAME
            data, rest = (rest + chunk)[:whole], (rest + chunk)[whole:]
            samples = array.array("f", data)
            levels = list(map(max, map(abs, samples[0::2]), map(abs, samples[1::2])))
            # Sound is what is above -60 dBFS.
            self._frames_sounding += sum(level > 0.001 for level in levels)
            self._peak = max(self._peak, max(levels, default=0.0))

    def stop(self):
        """Returns the seconds of sound that the speaker played, and their peak level."""
        self._process.stop()
        self._reader.join()
        return self._frames_sounding / self._RATE, self._peak


def play(options):
    packages.install(packages.BUILD + packages.RIG)
    arch = options.arch or "x64"
    # The station needs the desktop keeper beside the products.
    bin_dir = build(arch, ["products", "module_desktop_keeper"])
    if options.source:
        source = options.source
        argument = source if re.match(_URL, source) else windows_path(source)
    else:
        source = sample()
        say(f"Playing a sample: {source}")
        argument = windows_path(source)

    sound, display = _user_sound_server(), _user_display()
    with native_setting(arch, bin_dir) as setting:
        station = Station(setting, display=display, pulse_server=sound)
        try:
            if not sound:
                say("You have no sound server: trplay plays on the rig's own speaker, which only "
                    "this command hears")
            if not display:
                say("You have no display: video goes to the rig's own screen")
            return _run(station, argument, Path(setting.temp_root), listen=not sound)
        finally:
            station.close()


def _run(station, argument, folder, listen):
    recorder = _SpeakerRecorder(station) if listen else None
    # Wine turns SIGINT into the console's Ctrl+C, on which trplay stops playing and ends.
    program = Process(station.command("trplay.exe", argument), env=station.env, cwd=folder,
                      stop_signal=signal.SIGINT, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    relays = [threading.Thread(target=_relay, args=[program.stdout, sys.stdout.buffer]),
              # Wine's MIDI driver looks for an ALSA sequencer, which the rig need not have.
              threading.Thread(target=_relay, args=[program.stderr, sys.stderr.buffer, b"ALSA lib "])]
    for relay in relays:
        relay.start()
    try:
        status = program.wait()
    except KeyboardInterrupt:
        # Before the rest of the rig goes, so that trplay can stop and say so.
        program.stop()
        for relay in relays:
            relay.join()
        raise
    for relay in relays:
        relay.join()
    program.stop()
    if recorder:
        seconds, peak = recorder.stop()
        if status == 0:
            level = f", at most {20 * math.log10(peak):.1f} dBFS" if peak > 0 else ""
            say(f"The rig's speaker played {seconds:.1f} s of sound{level}")
    # trplay has said why it failed.
    return status
