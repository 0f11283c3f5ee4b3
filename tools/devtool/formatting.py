"""`./dev format`, and the check that `./dev test` makes with it."""

import subprocess

from . import packages
from .common import ROOT

_PATTERNS = ["*.c", "*.cpp", "*.h"]


def _sources():
    listing = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard",
                              "--", *_PATTERNS], cwd=ROOT, capture_output=True, text=True,
                             check=True).stdout
    return [name for name in listing.splitlines() if (ROOT / name).exists()]


def misformatted():
    """The files that `.clang-format` would change."""
    packages.install(["clang-format"])
    result = subprocess.run(["clang-format", "--dry-run", *_sources()], cwd=ROOT,
                            capture_output=True, text=True)
    return sorted({line.split(":", 1)[0] for line in result.stderr.splitlines()
                   if ": warning: code should be clang-formatted" in line})


def format_sources(options):
    packages.install(["clang-format"])
    subprocess.run(["clang-format", "-i", *_sources()], cwd=ROOT, check=True)
    return 0
