"""The command line of ./dev."""

import argparse
import signal
import sys

from . import bench, dist, formatting, play, testing
from .build import build
from .common import TRIPLETS, Failure, say
from .rig import processes


def _build(options):
    say(f"Built into {build(options.arch or 'x64', ['products'])}")


def _compile(options):
    build(f"{options.arch or 'x64'}-test", ["all"])


def _parser():
    parser = argparse.ArgumentParser(prog="./dev", epilog="See docs/development.md.")
    commands = parser.add_subparsers(required=True, metavar="COMMAND")

    def command(name, function, text, takes_arch=True):
        subparser = commands.add_parser(name, help=text, description=text)
        subparser.set_defaults(function=function)
        if takes_arch:
            subparser.add_argument("arch", nargs="?", choices=TRIPLETS)
        return subparser

    command("build", _build, "build the optimised DLLs into build/<arch>/bin (default: x64)")
    command("compile", _compile, "build everything with its tests, and run nothing (default: x64)")

    command("dist", dist.dist, "pack the stripped DLLs, trplay.exe, the headers and the licences "
            "into build/dist (default: both targets)")
    command("format", formatting.format_sources, "apply .clang-format to the sources",
            takes_arch=False)
    player = command("play", play.play, "play a file or URL through trplay.exe (default: a sample)",
                     takes_arch=False)
    player.add_argument("source", nargs="?", metavar="FILE|URL")
    player.add_argument("--arch", choices=TRIPLETS, help="the target to play on (default: x64)")

    benchmark = command("bench", bench.bench, "print our figures beside a peer's (default: x64)",
                        takes_arch=False)
    benchmark.add_argument("filter", nargs="?", help="only the benchmarks whose names hold it")
    benchmark.add_argument("--arch", choices=TRIPLETS, help="the target to measure (default: x64)")

    test = command("test", testing.test, "build and run the tests (default: both targets)")
    test.add_argument("filter", nargs="?", help="PROGRAM, PROGRAM:TESTS or TESTS; commas join them")
    test.add_argument("-j", "--jobs", type=int, help="tests at a time (default: one per core)")
    test.add_argument("-v", "--verbose", action="store_true", help="show passing tests' output too")
    test.add_argument("--repeat", type=int, default=1, metavar="N", help="run each test N times")
    test.add_argument("--timeout", type=int, default=180, metavar="SECONDS", help="for each test")
    test.add_argument("--ubsan", action="store_true", help="trap on undefined behaviour")
    test.add_argument("--emulate", action="store_true", help="run x86 in the emulated machine")
    return parser


def main():
    options = _parser().parse_args()
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.default_int_handler)
    try:
        return options.function(options)
    except Failure as failure:
        return str(failure)
    except KeyboardInterrupt:
        return "Interrupted"
    finally:
        processes.stop_all()


sys.exit(main())
