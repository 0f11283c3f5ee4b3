"""Debian source packages, fetched from the machine's own mirrors without touching its apt set-up."""

import re
import subprocess
import threading

from .common import CACHE, Failure, cached_folder, locked, run, say

_APT = CACHE / "apt"
_OPTIONS = ["-qq", "-o", f"Dir::Etc::SourceList={_APT}/sources.list",
            "-o", f"Dir::Etc::SourceParts={_APT}/parts", "-o", f"Dir::State::Lists={_APT}/lists",
            "-o", f"Dir::Cache={_APT}/cache", "-o", "APT::Sandbox::User=root",
            "-o", "Acquire::Retries=3"]
_index_is_fresh = threading.Event()


def _update_index():
    with locked("apt-index"):
        if _index_is_fresh.is_set():
            return
        for folder in ("parts", "lists/partial", "cache/archives/partial"):
            (_APT / folder).mkdir(parents=True, exist_ok=True)
        configured = run(["apt-get", "indextargets", "--no-release-info", "--format",
                          "$(REPO_URI) $(RELEASE) $(COMPONENT)", "Created-By: Packages"])
        suites = sorted({line for line in configured.splitlines()
                         if re.search(r" (bookworm|(old)*stable)(-updates|-security)? main$", line)})
        (_APT / "sources.list").write_text(
            "".join(f"deb [arch=amd64] {suite}\ndeb-src {suite}\n" for suite in suites))
        # Whether the index is good enough shows when a package is fetched.
        subprocess.run(["apt-get", *_OPTIONS, "update"], stdin=subprocess.DEVNULL)
        _index_is_fresh.set()


def _download(package, folder):
    """Mirrors lack single files now and then, so each part is fetched by itself, and the release's
    own copy stands in for a missing update."""
    _update_index()
    for wanted in (package, f"{package}/bookworm"):
        for part in ("tar", "diff"):
            subprocess.run(["apt-get", *_OPTIONS, "source", "--download-only", f"--{part}-only",
                            wanted], cwd=folder, capture_output=True)
        if _tarball(folder, "orig") and _tarball(folder, "debian"):
            say(f"Fetched {_tarball(folder, 'debian').name.partition('.debian.')[0]}")
            return
    if not _tarball(folder, "orig"):
        raise Failure(f"Cannot fetch the source package {package}")
    say(f"Fetched {package} without Debian's patches, which the mirror lacks")


def _tarball(folder, kind):
    return next((path for path in folder.glob(f"*.{kind}.tar.*") if path.suffix != ".asc"), None)


def unpack(package, target):
    """Unpacks a source package into the new folder `target` and applies Debian's patches."""
    files = cached_folder(CACHE / "sources" / package, lambda folder: _download(package, folder))
    target.mkdir()
    run(["tar", "-xf", _tarball(files, "orig"), "--strip-components=1", "--no-same-owner"],
        cwd=target)
    if debian := _tarball(files, "debian"):
        run(["tar", "-xf", debian, "--no-same-owner"], cwd=target)
    series = target / "debian/patches/series"
    for line in series.read_text().splitlines() if series.exists() else []:
        if words := line.partition("#")[0].split():
            run(["patch", "-p1", "--batch", "-i", series.parent / words[0]], cwd=target)
