"""x86 where this machine's kernel runs no 32-bit code: an emulated machine with Debian's kernel,
this machine's files as its read-only root, and the same stations inside it (guest.py serves them).

Its only writable disk is a shared folder, at the same path on both sides, which holds the tests'
folders. Fixtures and commands still run here, at full speed: the machine asks for them over its
serial link, which also carries the runner's requests."""

import contextlib
import errno
import os
import select
import shlex
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from .. import packages
from ..common import CACHE, ROOT, Failure, cached_folder, digest, run, say
from . import host, wine
from .link import Link, pack
from .processes import Process, tied
from .setup import scratch_folder
from .station import Outcome, Setting

# Code runs 10 to 40 times slower in the machine.
SLOWDOWN = 20
# Tests at a time in one machine, each on a processor of its own: these are threads of this machine.
_MOST_WORKERS = 8

_MODULES = ["virtio_pci", "9p", "9pnet_virtio", "virtio_console"]
# The machine's first process, from an initramfs of busybox and the modules. Its arguments are the
# path of the shared folder, which holds the script to run in the real root, and the folders under
# /tmp that the machine must see although it has a /tmp of its own.
_INIT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /bin /proc /sys /dev /new
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do insmod /modules/$module || exit 1; done
share="$1"
shift
ninep="trans=virtio,version=9p2000.L,msize=512000"
mount -t 9p -o "$ninep,ro,cache=loose" root /new || exit 1
mount -t proc proc /new/proc
mount -t sysfs sys /new/sys
mount -t devtmpfs dev /new/dev
mkdir -p /new/dev/pts /new/dev/shm
mount -t devpts devpts /new/dev/pts
mount -t tmpfs tmpfs /new/dev/shm
mount -t tmpfs tmpfs /new/run
mkdir /new/run/host-tmp
mount -o bind /new/tmp /new/run/host-tmp
mount -t tmpfs tmpfs /new/tmp
for folder in "$@"; do
  mkdir -p "/new$folder"
  mount -o bind "/new/run/host-tmp${folder#/tmp}" "/new$folder" || exit 1
done
[ -d "/new$share" ] || mkdir -p "/new$share"
mount -t 9p -o "$ninep,cache=mmap" share "/new$share" || exit 1
ip link set lo up
chroot /new /bin/sh "$share/start"
echo "The machine's program has ended with status $?"
poweroff -f
"""
# Runs in the real root, as root: opens the link, and starts guest.py as the user of this machine.
_START = r"""
for attempt in $(seq 400); do
  for port in /sys/class/virtio-ports/*; do
    [ "$(cat $port/name 2>/dev/null)" = link ] && exec 3<>/dev/${{port##*/}} && break 2
  done
  sleep 0.05
done
exec env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp TMPDIR=/tmp LC_ALL=C.UTF-8 \
  PYTHONPATH={tools} PYTHONDONTWRITEBYTECODE=1 \
  setpriv --reuid={uid} --regid={gid} --clear-groups /usr/bin/python3 -m devtool.rig.guest 3
"""


def _probe_program():
    """An i386 program of 112 bytes that reads its standard input to its end and exits with 42."""
    code = bytes.fromhex(
        "b803000000" "31db" "89e1" "ba01000000" "cd80"  # read(0, esp, 1)
        "b801000000" "bb2a000000" "cd80")                # exit(42)
    base, headers = 0x08048000, 52 + 32
    size = headers + len(code)
    elf = struct.pack("<4s5B7x2H5I6H", b"\x7fELF", 1, 1, 1, 0, 0, 2, 3, 1, base + headers, 52, 0,
                      0, 52, 32, 1, 0, 0, 0)
    segment = struct.pack("<8I", 1, 0, base, base, size, size, 5, 0x1000)
    return elf + segment + code


def runs_32_bit_code():
    """Whether this machine's kernel runs i386 programs itself, and not through an emulator that
    binfmt_misc names: such a one runs a small program, but not Wine."""
    folder = CACHE / "emulator"
    folder.mkdir(parents=True, exist_ok=True)
    with tempfile.NamedTemporaryFile(dir=folder, prefix="probe-", delete=False) as file:
        file.write(_probe_program())
    path = Path(file.name)
    try:
        path.chmod(0o700)
        try:
            probe = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        except OSError as error:
            if error.errno == errno.ENOEXEC:
                return False
            raise Failure(f"Cannot run {path}: {error}") from None
        with probe:
            itself = os.readlink(f"/proc/{probe.pid}/exe") == str(path.resolve())
            if not itself:
                probe.kill()
            probe.stdin.close()
            return itself and probe.wait(60) == 42
    finally:
        path.unlink()


def _kernel():
    """The folder with Debian's kernel, `vmlinuz`, and the machine's first files, `initramfs`."""
    package = packages.dependency(packages.EMULATOR_KERNEL)

    def make(folder):
        say(f"Making a machine of {package}, once")
        unpacked = folder / "package"
        run(["dpkg-deb", "-x", packages.download(package, folder), unpacked])
        version = package.removeprefix("linux-image-")
        (kernel,) = unpacked.glob(f"boot/vmlinuz-{version}")
        kernel.rename(folder / "vmlinuz")
        run(["depmod", "-b", unpacked, version])
        files = folder / "initramfs-files"
        (files / "modules").mkdir(parents=True)
        (files / "bin").mkdir()
        run(["cp", "/bin/busybox", files / "bin"])
        order = []
        for module in _MODULES:
            for line in run(["modprobe", "-d", unpacked, "-S", version, "--show-depends",
                             module]).splitlines():
                path = Path(line.split()[1])
                if line.startswith("insmod ") and path.name not in order:
                    run(["cp", path, files / "modules"])
                    order.append(path.name)
        (files / "modules/order").write_text("\n".join(order) + "\n")
        (files / "init").write_text(_INIT)
        (files / "init").chmod(0o755)
        listing = "\n".join(str(path.relative_to(files)) for path in sorted(files.rglob("*")))
        with open(folder / "initramfs", "wb") as archive:
            subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], input=listing.encode(),
                           stdout=archive, cwd=files, check=True)
        run(["rm", "-rf", unpacked, files, *folder.glob("*.deb")])

    return cached_folder(CACHE / "emulator" / digest(package, _INIT, _MODULES), make)


class _RealMachine:
    """Answers the emulated machine's calls."""

    def on_run(self, command, folder):
        status, output, errors = host.run(command, folder)
        return [status, pack(output), pack(errors)]

    def on_fixture(self, name, command):
        return host.fixture(name, command)


class _Station:
    """A station inside the machine, as the StationPool sees it. The machine replaces the spoilt
    ones itself."""

    reusable = True

    def __init__(self, machine):
        self._machine = machine

    def run(self, program, arguments, timeout, urgent=False, keeps_time=False):
        # Nothing keeps time in the emulated machine: its RealTime tests are left out.
        # The machine keeps the time-out. This one is for a machine that has stopped answering.
        answer = self._machine.call("run", str(program), arguments, timeout, urgent,
                                    timeout=2 * timeout + 300)
        return Outcome(**answer)

    def close(self):
        pass


class Machine:
    """An emulated machine that runs `workers` stations at a time. Its shared folder is `share`."""

    def __init__(self, share, workers):
        self.share = share
        self.workers = workers
        self.link = None
        self._qemu = None
        self._socket = None
        self._folder = Path(tempfile.mkdtemp(prefix="trplayer-machine-"))
        self._console = self._folder / "console"
        try:
            self._boot()
        except BaseException:
            self.close()
            raise

    def _boot(self):
        kernel = _kernel()
        (self.share / "start").write_text(_START.format(
            tools=shlex.quote(str(ROOT / "tools")), uid=os.getuid(), gid=os.getgid()))
        hidden = sorted(str(path) for path in {ROOT, CACHE.resolve()}
                        if path.is_relative_to("/tmp") and path != Path("/tmp"))
        start = time.monotonic()
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(str(self._folder / "link"))
            listener.listen(1)
            self._qemu = Process(tied([
                "qemu-system-x86_64", "-accel", "tcg,thread=multi", "-cpu", "Nehalem",
                "-smp", str(self.workers), "-m", str(1024 + 384 * self.workers),
                "-nographic", "-no-reboot", "-nic", "none",
                "-kernel", kernel / "vmlinuz", "-initrd", kernel / "initramfs",
                "-append", " ".join(["console=ttyS0 quiet panic=-1 --", str(self.share), *hidden]),
                "-virtfs", "local,path=/,mount_tag=root,security_model=none,readonly=on,"
                           "multidevs=remap",
                "-virtfs", f"local,path={self.share},mount_tag=share,security_model=none,"
                           "multidevs=remap",
                "-device", "virtio-serial-pci",
                "-chardev", f"socket,id=link,path={self._folder}/link",
                "-device", "virtserialport,chardev=link,name=link"]), self._console)
            # QEMU connects as it starts, or ends.
            ended = os.pidfd_open(self._qemu.pid)
            try:
                if listener not in select.select([listener, ended], [], [], 60)[0]:
                    raise Failure(f"{self.console()}QEMU has not started")
            finally:
                os.close(ended)
            self._socket, _ = listener.accept()
        self.link = Link(self._socket.fileno(), self._socket.fileno(), _RealMachine()).start()
        self.kernel_seconds = self.call("ping", timeout=300)
        self.boot_seconds = time.monotonic() - start

    def call(self, name, *arguments, timeout=None):
        try:
            return self.link.call(name, *arguments, timeout=timeout)
        except Failure as failure:
            raise Failure(f"{self.console()}The emulated machine, at {name}: {failure}") from None

    def console(self):
        """The end of what the machine has shown on its console."""
        text = self._console.read_text(errors="replace") if self._console.exists() else ""
        return "".join(f"{line}\n" for line in text.splitlines()[-40:])

    def station(self):
        return _Station(self)

    def close(self):
        """Ends the stations, and then the machine."""
        if self.link:
            with contextlib.suppress(Failure):
                self.call("finish", timeout=300)
                self.link.tell("power_off")
        if self._qemu:
            with contextlib.suppress(subprocess.TimeoutExpired):
                self._qemu.wait(60)
            self._qemu.stop()
        if self._socket:
            self._socket.close()
        run(["rm", "-rf", self._folder])


@contextlib.contextmanager
def emulated_setting(arch, bin_dir, jobs):
    """A Setting whose stations are in a new emulated machine, for at most `jobs` tests at a time."""
    with scratch_folder() as share:
        machine = Machine(share, max(1, min(jobs, _MOST_WORKERS)))
        try:
            say(f"Booted an emulated machine for {machine.workers} tests at a time in "
                f"{machine.boot_seconds:.1f} s (its kernel had run {machine.kernel_seconds:.1f} s)")

            def make_template(target):
                say(f"Making a Wine prefix for {arch} in the emulated machine, once")
                machine.call("make_template", arch, str(share / "template"))
                run(["cp", "-rdT", share / "template", target])
                run(["rm", "-rf", share / "template"])

            template = cached_folder(wine.template_folder(arch), make_template)
            temp_root = share / "tests"
            temp_root.mkdir()
            machine.call("start", {"arch": arch, "bin_dir": str(bin_dir), "template": str(template),
                                   "temp_root": str(temp_root), "slowdown": SLOWDOWN},
                         machine.workers)
            yield Setting(arch, bin_dir, template, temp_root, host, SLOWDOWN, machine)
        finally:
            machine.close()
