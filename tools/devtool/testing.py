"""`./dev test`."""

import sys
import time

from . import formatting, layering, packages, readme_example, runner
from .build import build
from .common import CORES, ROOT, TRIPLETS, say
from .rig import emulator
from .rig.setup import native_setting

# The checks of the source that a whole run makes: each gives the places that fail it.
_CHECKS = [
    ("format", "Not formatted as .clang-format says (./dev format mends it)",
     formatting.misformatted),
    ("readme example", "The README's host example is not what examples/c_host/c_host.c does",
     readme_example.problems),
    ("include direction", "Includes against the direction of docs/architecture.md",
     layering.upward_includes),
]


def _programs():
    """The names of the test programs, as cmake/tests.cmake finds them."""
    folders = {folder.name: folder for folder in (ROOT / "tests").iterdir()
               if folder.name not in ("host", "modules", "support")}
    folders |= {f"host_{folder.name}": folder for folder in ROOT.glob("tests/host/*")}
    return sorted(name for name, folder in folders.items() if any(folder.rglob("*.cpp")))


def test(options):
    arches = [options.arch] if options.arch else list(TRIPLETS)
    # x86 runs in an emulated machine where this kernel runs no 32-bit code, or when asked to.
    emulated = {arch for arch in arches
                if arch == "x86" and (options.emulate or not emulator.runs_32_bit_code())}
    packages.install(packages.BUILD + packages.RIG + packages.TEST
                     + (packages.RIG_X86 if "x86" in arches else [])
                     + (packages.EMULATOR if emulated else []))
    plan = runner.Plan(runner.select(_programs(), options.filter), options.jobs or CORES,
                       options.repeat, options.timeout, options.verbose)
    passed, failed = 0, []
    if not options.filter:
        for title, heading, check in _CHECKS:
            if found := check():
                print(f"{heading}:\n  " + "\n  ".join(found))
                failed.append(title)
            else:
                passed += 1
    for arch in arches:
        bin_dir = build(f"{arch}-{'ubsan' if options.ubsan else 'test'}",
                        [f"{name}_suite" for name in plan.patterns])
        start = time.monotonic()
        setting = (emulator.emulated_setting(arch, bin_dir, plan.jobs) if arch in emulated
                   else native_setting(arch, bin_dir))
        with setting as setting:
            tally = runner.run(setting, plan, lambda text: sys.stdout.write(text + "\n"))
        say(f"{arch}: {tally.passed + len(tally.failed)} tests in {time.monotonic() - start:.0f} s"
            + (f" in the emulated machine; {tally.left_out} RealTime tests left out"
               if arch in emulated else ""))
        passed += tally.passed
        failed += tally.failed

    for title in failed:
        print(f"FAILED {title}")
    print(f"{passed} passed, {len(failed)} failed")
    return 0 if passed and not failed else 1
