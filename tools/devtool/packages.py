"""The Debian packages that the project needs, and their installation."""

import os
import subprocess
from pathlib import Path

from .common import Failure, locked, run, say

BUILD = """
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc libc6-dev cmake ninja-build make ccache
    nasm patch pkg-config xz-utils bzip2 libboost1.81-dev googletest
""".split()

RIG = """
    wine wine64 xvfb pulseaudio pulseaudio-utils libgl1 libgl1-mesa-dri ffmpeg
""".split()

TEST = """
    clang-format sox lame mpg123 mkvtoolnix x264 microsocks nginx-light python3-pyftpdlib python3-numpy tinyproxy icecast2
    vlc-bin vlc-plugin-base curl
""".split()

RIG_X86 = "wine32:i386 libgl1:i386 libgl1-mesa-dri:i386".split()

# The emulated machine for x86 where this kernel runs no 32-bit code. Its kernel is downloaded only.
EMULATOR = "qemu-system-x86 busybox-static cpio kmod".split()
EMULATOR_KERNEL = "linux-image-amd64"


def _apt():
    as_root = [] if os.geteuid() == 0 else ["sudo"]
    return [*as_root, "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-qq",
            "-o", "DPkg::Lock::Timeout=600", "-o", "Acquire::Retries=3"]


def _update():
    # An unrelated source that is out of reach fails the update, but not what follows.
    subprocess.run([*_apt(), "update"], stdin=subprocess.DEVNULL)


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
        if any(name.endswith(":i386") for name in missing):
            as_root = [] if os.geteuid() == 0 else ["sudo"]
            run([*as_root, "dpkg", "--add-architecture", "i386"])
        _update()
        run([*_apt(), "install", "-y", "--no-install-recommends", *missing])


def dependency(name):
    """The package that a metapackage such as linux-image-amd64 stands for now."""
    for attempt in range(2):
        listing = subprocess.run(["apt-cache", "depends", name], capture_output=True, text=True)
        for line in listing.stdout.splitlines():
            if line.strip().startswith("Depends:"):
                return line.split()[-1]
        if attempt == 0:
            with locked("apt"):
                _update()
    raise Failure(f"apt-cache knows no {name}")


def download(name, folder):
    """Fetches a package's file into `folder` without installing it, and returns its path."""
    run(["apt-get", "-qq", "-o", "Acquire::Retries=3", "download", name], cwd=folder)
    files = list(Path(folder).glob(f"{name}_*.deb"))
    if len(files) != 1:
        raise Failure(f"apt-get download {name} gave {files}")
    return files[0]
