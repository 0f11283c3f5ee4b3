"""Places, targets and small helpers that every command uses."""

import contextlib
import fcntl
import hashlib
import os
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# Shared by all checkouts. Anything in it may be deleted while no ./dev runs.
CACHE = Path(os.environ.get("TRPLAYER_CACHE")
             or Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "trplayer")
TRIPLETS = {"x64": "x86_64-w64-mingw32", "x86": "i686-w64-mingw32"}
CORES = len(os.sched_getaffinity(0))


class Failure(Exception):
    """Ends the command with a message instead of a traceback."""


def say(text):
    print(f"==> {text}")


def digest(*parts):
    return hashlib.sha256("\0".join(map(str, parts)).encode()).hexdigest()[:16]


def run(command, **options):
    """Runs a command and returns its output, which is shown only if it fails."""
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace", **options)
    if result.returncode != 0:
        tail = "\n".join(result.stdout.splitlines()[-60:])
        raise Failure(f"{tail}\n{' '.join(map(str, command))} ended with {result.returncode}")
    return result.stdout


@contextlib.contextmanager
def locked(name):
    """Keeps other threads and other ./dev processes out of the work called `name`."""
    path = CACHE / "locks" / name
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w") as file:
        fcntl.flock(file, fcntl.LOCK_EX)
        yield


def cached_folder(folder, make):
    """Returns `folder`, after calling `make(folder)` to fill it if that has never succeeded."""
    done = folder.with_name(folder.name + ".done")
    if not (done.exists() and folder.exists()):
        with locked(f"{folder.parent.name}-{folder.name}"):
            if not (done.exists() and folder.exists()):
                done.unlink(missing_ok=True)
                run(["rm", "-rf", folder])
                folder.mkdir(parents=True)
                make(folder)
                done.touch()
    return folder
