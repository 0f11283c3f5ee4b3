"""Prepares this machine for running stations on it."""

import contextlib
import tempfile
from pathlib import Path

from ..common import cached_folder, say
from . import host, wine
from .station import Setting


@contextlib.contextmanager
def scratch_folder():
    with tempfile.TemporaryDirectory(prefix="trplayer-", ignore_cleanup_errors=True) as folder:
        yield Path(folder)


@contextlib.contextmanager
def native_setting(arch, bin_dir):
    def make_template(target):
        say(f"Making a Wine prefix for {arch}, once")
        with scratch_folder() as scratch:
            wine.make_template(arch, scratch, target)

    template = cached_folder(wine.template_folder(arch), make_template)
    with scratch_folder() as temp_root:
        yield Setting(arch, bin_dir, template, temp_root, host)
