"""Configures and builds the CMake presets."""

import subprocess

from . import packages, third_party
from .common import CACHE, CORES, ROOT, Failure, digest, locked, run, say


def build(preset, targets):
    """Builds `targets` of a preset such as "x64-test", and returns the folder of its binaries."""
    packages.install(packages.BUILD)
    roots = third_party.ensure(preset.partition("-")[0])
    locations = f'set(TRPLAYER_CACHE "{CACHE}")\n' + "".join(
        f'set({name}_ROOT "{root}")\n' for name, root in roots.items())

    folder = ROOT / "build" / preset
    with locked(f"build-{digest(folder)}"):
        say(f"Building {preset}")
        folder.mkdir(parents=True, exist_ok=True)
        file = folder / "locations.cmake"
        if not file.exists() or file.read_text() != locations:
            file.write_text(locations)
        if not (folder / "build.ninja").exists() or not (CACHE / "pch").exists():
            run(["cmake", "--preset", preset], cwd=ROOT)
        # Compiling gives way to whatever plays sound meanwhile.
        ninja = ["nice", "ninja", "-C", folder, "-j", str(CORES), "-k", "4", "--quiet", *targets]
        if subprocess.run(ninja, stdin=subprocess.DEVNULL).returncode != 0:
            raise Failure(f"The build of {preset} failed")
    return folder / "bin"
