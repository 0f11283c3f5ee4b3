"""Debian source packages, fetched from the machine's own mirrors without touching its apt set-up."""

import functools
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


def _fetch(package, version, part, folder):
    """Mirrors lack single files now and then, so the parts of a package are fetched one by one."""
    subprocess.run(["apt-get", *_OPTIONS, "source", "--download-only", f"--{part}-only",
                    f"{package}={version}"], cwd=folder, capture_output=True)


def _download(package, folder):
    _update_index()
    listing = run(["apt-cache", *_OPTIONS[1:], "showsrc", "--only-source", package])
    versions = sorted(set(re.findall(r"^Version: (\S+)", listing, re.M)),
                      key=functools.cmp_to_key(_newest_first))
    for version in versions:
        _fetch(package, version, "tar", folder)
        if _tarball(folder, "orig"):
            _fetch(package, version, "diff", folder)
            if version != versions[0]:
                say(f"The mirror lacks {package} {versions[0]}: taking {version}")
            if not _tarball(folder, "debian"):
                say(f"The mirror lacks Debian's patches for {package} {version}: going without")
            return
    raise Failure(f"Cannot fetch the source package {package}")


def _newest_first(a, b):
    return -1 if subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0 else 1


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
