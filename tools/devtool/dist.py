"""Packs what a host's author needs, per target: the DLLs, the console host, the headers and the
third-party licence texts."""

import shutil
import subprocess

from . import third_party
from .build import build
from .common import ROOT, TRIPLETS, say

_PRODUCTS = ("trplayer.dll", "codecs.dll", "trplay.exe")


def dist(options):
    arches = [options.arch] if options.arch else list(TRIPLETS)
    for arch in arches:
        binaries = build(arch, ["products"])
        folder = ROOT / "build" / "dist" / f"trplayer-{arch}"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "bin").mkdir(parents=True)
        for name in _PRODUCTS:
            if (binaries / name).exists():
                target = folder / "bin" / name
                subprocess.run([f"{TRIPLETS[arch]}-strip", "-o", target, binaries / name],
                               check=True)
        shutil.copytree(ROOT / "include", folder / "include")
        licences = folder / "licences"
        licences.mkdir()
        for name, root in sorted(third_party.ensure(arch).items()):
            for text in sorted((root / "licences").glob("*")) if (root / "licences").is_dir() else []:
                shutil.copy(text, licences / f"{name}.{text.name}")
        archive = shutil.make_archive(str(folder), "zip", folder.parent, folder.name)
        say(f"Packed {folder} and {archive}")
