"""`./dev bench`: bench.exe on the rig, which prints our figures beside a peer's."""

import sys

from . import packages
from .build import build
from .common import say
from .rig.setup import native_setting
from .rig.station import Station

# The first run also makes the one-hour files that the benchmarks play.
_LIMIT_SECONDS = 1800


def bench(options):
    packages.install(packages.BUILD + packages.RIG + packages.TEST)
    arch = options.arch or "x64"
    bin_dir = build(arch, ["bench", "module_desktop_keeper", "module_dsound_loop"])
    with native_setting(arch, bin_dir) as setting:
        station = Station(setting)
        try:
            say(f"Running bench.exe {options.filter or ''}".rstrip())
            outcome = station.run("bench.exe", [options.filter] if options.filter else [],
                                  _LIMIT_SECONDS, urgent=True)
        finally:
            station.close()
    sys.stdout.write(outcome.output)
    if outcome.status is None:
        return f"bench.exe did not end within {_LIMIT_SECONDS} s"
    return outcome.status
