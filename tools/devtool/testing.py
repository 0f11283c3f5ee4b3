"""`./dev test`."""

import sys
import time

from . import formatting, packages, runner
from .build import build
from .common import CORES, ROOT, TRIPLETS, Failure, say
from .rig.setup import native_setting


def _programs():
    """The names of the test programs, as cmake/tests.cmake finds them."""
    folders = {folder.name: folder for folder in (ROOT / "tests").iterdir()
               if folder.name not in ("host", "modules", "support")}
    folders |= {f"host_{folder.name}": folder for folder in ROOT.glob("tests/host/*")}
    return sorted(name for name, folder in folders.items() if any(folder.rglob("*.cpp")))


def test(options):
    packages.install(packages.BUILD + packages.RIG + packages.TEST)
    plan = runner.Plan(runner.select(_programs(), options.filter), options.jobs or CORES,
                       options.repeat, options.timeout, options.verbose)
    passed, failed = 0, []
    if not options.filter:
        if unformatted := formatting.misformatted():
            print("Not formatted as .clang-format says (./dev format mends it):\n  " +
                  "\n  ".join(unformatted))
            failed.append("format")
        else:
            passed += 1
    for arch in [options.arch] if options.arch else TRIPLETS:
        bin_dir = build(f"{arch}-{'ubsan' if options.ubsan else 'test'}",
                        [f"{name}_suite" for name in plan.patterns])
        start = time.monotonic()
        with native_setting(arch, bin_dir) as setting:
            tally = runner.run(setting, plan, lambda text: sys.stdout.write(text + "\n"))
        say(f"{arch}: {tally.passed + len(tally.failed)} tests in {time.monotonic() - start:.0f} s")
        passed += tally.passed
        failed += tally.failed

    for title in failed:
        print(f"FAILED {title}")
    print(f"{passed} passed, {len(failed)} failed")
    return 0 if passed and not failed else 1
