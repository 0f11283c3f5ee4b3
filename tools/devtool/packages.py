"""The Debian packages that the project needs, and their installation."""

import os
import subprocess

from .common import locked, run, say

BUILD = """
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc libc6-dev cmake ninja-build make ccache
    nasm patch pkg-config xz-utils bzip2 libboost1.81-dev googletest
""".split()

RIG = """
    wine wine64 xvfb pulseaudio pulseaudio-utils libgl1 libgl1-mesa-dri ffmpeg
""".split()

TEST = """
    clang-format sox lame mpg123 mkvtoolnix microsocks
""".split()

RIG_X86 = "wine32:i386 libgl1:i386 libgl1-mesa-dri:i386".split()

EMULATOR = "qemu-system-x86 busybox-static cpio kmod".split()


def _missing(names):
    listing = subprocess.run(
        ["dpkg-query", "-W", "-f", "${db:Status-Status} ${Package} ${Architecture}\n", *names],
        capture_output=True, text=True).stdout
    installed = {f"{name}:i386" if architecture == "i386" else name
                 for status, name, architecture in
                 (line.split(" ") for line in listing.splitlines()) if status == "installed"}
    return [name for name in names if name not in installed]


def install(names):
    """Installs those of the packages that are missing."""
    if not _missing(names):
        return
    with locked("apt"):
        missing = _missing(names)
        if not missing:
            return
        say(f"Installing {' '.join(missing)}")
        as_root = [] if os.geteuid() == 0 else ["sudo"]
        if any(name.endswith(":i386") for name in missing):
            run([*as_root, "dpkg", "--add-architecture", "i386"])
        apt = [*as_root, "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-qq",
               "-o", "DPkg::Lock::Timeout=600", "-o", "Acquire::Retries=3"]
        # An unrelated source that is out of reach fails the update, but not the installation.
        subprocess.run([*apt, "update"], stdin=subprocess.DEVNULL)
        run([*apt, "install", "-y", "--no-install-recommends", *missing])
