"""Builds the recipes of third_party/ into the shared cache."""

import functools
import os
import re
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from . import debian_sources
from .common import CACHE, CORES, ROOT, TRIPLETS, cached_folder, digest, run, say

_FOLDER = ROOT / "third_party"


def _listed(name, variable):
    match = re.search(rf'^{variable}="(.*)"', (_FOLDER / f"{name}.recipe").read_text(), re.M)
    return match[1].split() if match else []


@functools.cache
def _location(name, arch):
    """Named after everything that goes into the build, so that a changed recipe is built anew."""
    key = digest((_FOLDER / f"{name}.recipe").read_text(), (_FOLDER / "build.sh").read_text(),
                 *(_location(need, arch).name for need in _listed(name, "needs")))
    return CACHE / "third_party" / arch / f"{name}-{key}"


def _build(name, arch, prefix):
    needs = {f"{need}_ROOT": str(ensure_one(need, arch)) for need in _listed(name, "needs")}
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix=f"trplayer-{name}-") as scratch:
        for package in _listed(name, "sources"):
            debian_sources.unpack(package, Path(scratch) / package)
        run(["bash", _FOLDER / "build.sh", _FOLDER / f"{name}.recipe"], cwd=scratch,
            env={**os.environ, **needs, "ARCH": arch, "HOST": TRIPLETS[arch],
                 "PREFIX": str(prefix), "JOBS": str(max(2, CORES // 2))})
    say(f"Built {name} for {arch} in {time.monotonic() - start:.0f} s")


def ensure_one(name, arch):
    return cached_folder(_location(name, arch), functools.partial(_build, name, arch))


def ensure(arch):
    """Builds what the cache lacks, and returns each recipe's installation folder by its name."""
    names = sorted(path.stem for path in _FOLDER.glob("*.recipe"))
    if missing := [name for name in names if not _location(name, arch).exists()]:
        say(f"Building third-party libraries for {arch}, once: {' '.join(missing)}")
    with ThreadPoolExecutor(CORES) as pool:
        return dict(zip(names, pool.map(lambda name: ensure_one(name, arch), names)))
