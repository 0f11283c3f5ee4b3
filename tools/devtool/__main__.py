"""The command line of ./dev."""

import argparse
import sys

from .build import build
from .common import TRIPLETS, Failure


def main():
    parser = argparse.ArgumentParser(prog="./dev")
    parser.add_argument("command", choices=["build", "compile", "test"])
    parser.add_argument("arch", nargs="?", choices=TRIPLETS, default="x64")
    parser.add_argument("filter", nargs="?")
    arguments = parser.parse_args()
    try:
        if arguments.command == "build":
            build(arguments.arch, ["products"])
        else:
            build(f"{arguments.arch}-test", ["all"])
        if arguments.command == "test":
            raise Failure("Built, but there is no test runner yet")
    except Failure as failure:
        sys.exit(str(failure))


main()
