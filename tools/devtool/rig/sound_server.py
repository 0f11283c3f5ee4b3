"""A private PulseAudio with the devices of tests/support/sound_devices.h."""

from ..common import run
from .processes import Process, tied

# The server sets its own priority at start (a niceness given from outside is reset), so it asks for
# it here: its sinks then keep time under load, where they would otherwise wake late and take more
# than a player has buffered, which is heard as a gap. Where the user may not raise priorities, it
# runs as before.
PRIORITY = 5  # Real-time, where the user may give it.

_CONFIGURATION = """
exit-idle-time = -1
use-pid-file = no
enable-shm = no
realtime-scheduling = yes
realtime-priority = {priority}
high-priority = yes
nice-level = -15
flat-volumes = no
rescue-streams = no
default-sample-format = float32le
default-sample-rate = 44100
alternate-sample-rate = 44100
"""


def _sink(name, shown):
    # Without rewinds a listener hears each sample once, and a new stream starts promptly.
    return ["module-null-sink", f"sink_name={name}", "norewinds=1",
            f"sink_properties=\"device.description='{shown}'\""]


def _microphone(name, line, shown):
    return ["module-remap-source", f"source_name={name}", f"master={line}.monitor",
            f"source_properties=\"device.description='{shown}'\""]


_DEVICES = {
    "speaker1": _sink("speaker1", "Speaker"),
    "speaker2": _sink("speaker2", "Second Speaker"),
    "line1": _sink("line1", "Line 1"),
    "line2": _sink("line2", "Line 2"),
    "microphone1": _microphone("microphone1", "line1", "Microphone"),
    "microphone2": _microphone("microphone2", "line2", "Second Microphone"),
}


class SoundServer:
    def __init__(self, folder, env, log):
        """Starts the server in the new `folder`. Clients need `self.environment`."""
        folder.mkdir()
        self._socket = folder / "socket"
        self.environment = {"PULSE_SERVER": f"unix:{self._socket}"}
        self._env = {**env, **self.environment}
        (folder / "daemon.conf").write_text(_CONFIGURATION.format(priority=PRIORITY))
        (folder / "start.pa").write_text("\n".join([
            *(f"load-module {' '.join(module)}" for module in _DEVICES.values()),
            "set-default-sink speaker1", "set-default-source microphone1",
            f"load-module module-native-protocol-unix auth-anonymous=1 socket={self._socket}\n"]))
        self.process = Process(
            tied(["pulseaudio", "-n", "-F", folder / "start.pa", "--log-level=error"]), log,
            niceness=-15, env={**env, "PULSE_CONFIG": folder / "daemon.conf",
                               "PULSE_RUNTIME_PATH": folder, "PULSE_STATE_PATH": folder})

    def wait_until_ready(self):
        self.process.wait_until(self._socket.exists, "PulseAudio")
        # The server takes real-time priority for its sinks' threads only; the thread that takes a
        # player's sound from its socket needs it as well.
        self.process.keep_time(PRIORITY)

    def _control(self, *arguments):
        return run(["pactl", *arguments], env=self._env)

    def unplug(self, device):
        for line in self._control("list", "short", "modules").splitlines():
            if f"_name={device} " in line:
                self._control("unload-module", line.split()[0])

    def plug_in(self, device):
        self._control("load-module", *_DEVICES[device])
