"""Commands and fixtures for tests. These always run on the real machine, at its full speed."""

import shlex
import subprocess

from ..common import CACHE, Failure, cached_folder, digest
from .processes import Process

_LIMIT_SECONDS = 600


def run(command, folder, env=None):
    """Returns a bash command's status, output and errors."""
    process = Process(["bash", "-o", "pipefail", "-c", command], cwd=folder, env=env,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        output, errors = process.communicate(timeout=_LIMIT_SECONDS)
        return process.returncode, output, errors
    except subprocess.TimeoutExpired:
        raise Failure(f"{command}\ndid not end") from None
    finally:
        process.stop()


def fixture(name, command):
    """Returns the path of the file that `command` makes, which runs only the first time."""
    def make(folder):
        status, _, errors = run(f"set -e; export OUT={shlex.quote(name)}; {command}", folder)
        if status != 0 or not (folder / name).exists():
            raise Failure(f"{command}\ndid not make {name}:\n{errors.decode(errors='replace')}")

    return str(cached_folder(CACHE / "fixtures" / digest(name, command), make) / name)
