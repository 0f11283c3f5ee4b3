"""Wine's programs, its environment, and prefixes that are cheap to make."""

import os
import shutil
import signal
from pathlib import Path

from ..common import CACHE, Failure, digest, run
from .processes import Process, tied

LOADERS = {"x64": "/usr/lib/wine/wine64", "x86": "/usr/lib/wine/wine"}
# The 64-bit server serves both targets.
_SERVER = "/usr/lib/wine/wineserver64"
_BUILTINS = {"x64": Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"),
             "x86": Path("/usr/lib/i386-linux-gnu/wine/i386-windows")}
# Too large to copy for every prefix, and never written to.
_SHARED_FOLDERS = ("system32", "winsxs", "resources", "globalization")

_SETTINGS = r"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"="pulse"

%s

[-HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\winebus]
[-HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\wineusb]
[-HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\winehid]
"""


def _device_guids():
    """Wine lists sound devices in the order of their GUIDs, which it makes up at random for a device
    that it has not seen before: fixed ones keep the order of the rig's devices in every prefix."""
    render = ["speaker1", "speaker2", "line1", "line2"]
    capture = [f"{name}.monitor" for name in render] + ["microphone1", "microphone2"]
    entries = []
    for flow, names in ((0, render), (1, capture)):
        for number, name in enumerate(names, 1):
            guid = ",".join(f"{byte:02x}" for byte in bytes([number, 0, flow, 0x10]) + bytes(12))
            entries.append(f"[HKEY_CURRENT_USER\\Software\\Wine\\Drivers\\winepulse.drv\\devices"
                           f"\\{flow},{name}]\n\"guid\"=hex:{guid}\n")
    return "\n".join(entries)


_SETTINGS = _SETTINGS % _device_guids()


def environment(arch, prefix):
    return {"WINEPREFIX": str(prefix), "WINEARCH": {"x64": "win64", "x86": "win32"}[arch],
            "WINELOADER": LOADERS[arch], "WINESERVER": _SERVER,
            "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=",
            "WINEDEBUG": os.environ.get("WINEDEBUG", "-all"), "USER": "user", "LC_ALL": "C.UTF-8"}


def start_server(env, log=None):
    """Stopping the server ends every Windows process of the prefix."""
    server = Process(tied([_SERVER, "--foreground", "--persistent"]), log, niceness=-15,
                     stop_signal=signal.SIGINT, env=env)
    server.wait_until(lambda: any(Path(env["TMPDIR"]).glob("*wine*/server-*/socket")), "Wine")
    return server


def template_folder(arch):
    return CACHE / "wine" / f"{arch}-{digest(_SETTINGS, os.stat(LOADERS[arch]).st_mtime)}"


def make_template(arch, scratch, target):
    """Makes a new prefix in the empty folder `scratch`, and leaves a small copy in `target`."""
    prefix = scratch / "prefix"
    prefix.mkdir()
    env = {"PATH": os.environ["PATH"], "HOME": str(scratch), "TMPDIR": str(scratch),
           **environment(arch, prefix)}
    (scratch / "settings.reg").write_text(_SETTINGS)
    server = start_server(env)
    try:
        for command in (["wineboot", "--init"], ["regedit", "/s", "settings.reg"]):
            program = Process([LOADERS[arch], *command], scratch / "log", env=env, cwd=scratch)
            try:
                if program.wait() != 0:
                    raise Failure(f"{(scratch / 'log').read_text()}\nWine's {command[0]} failed")
            finally:
                program.stop()
    finally:
        server.stop()

    (prefix / "wineserver").unlink(missing_ok=True)
    (prefix / ".update-timestamp").write_text("disable\n")
    for link in [path for path in (prefix / "drive_c/users/user").iterdir() if path.is_symlink()]:
        link.unlink()
        link.mkdir()
    for file in (prefix / "drive_c/windows/system32").iterdir():
        builtin = _BUILTINS[arch] / file.name
        if builtin.is_file() and builtin.stat().st_size == file.stat().st_size:
            file.unlink()
            file.symlink_to(builtin)
    run(["cp", "-rdT", prefix, target])


def clone(template, prefix):
    windows = template / "drive_c/windows"
    shutil.copytree(template, prefix, symlinks=True, copy_function=shutil.copyfile,
                    ignore=lambda folder, _: _SHARED_FOLDERS if Path(folder) == windows else ())
    for name in _SHARED_FOLDERS:
        (prefix / "drive_c/windows" / name).symlink_to(windows / name)


def empty_profile(template, prefix):
    """Takes away what a program has left in the application data and temporary folders."""
    for name in ("drive_c/users/user/AppData", "drive_c/users/user/Temp", "drive_c/ProgramData"):
        shutil.rmtree(prefix / name, ignore_errors=True)
        shutil.copytree(template / name, prefix / name, symlinks=True, dirs_exist_ok=True)
