"""The check that the README's host example is what examples/c_host/c_host.c, which the tests build
and run, really does.

The README shows the calls in short: each of its statements must appear in c_host.c, in the same
order, and each "slot N" or "ordinal N" that its comments name must be the number that c_host.c
gives the slot or ordinal of that line."""

import re

from .common import ROOT

README = ROOT / "README.md"
HOST = ROOT / "examples" / "c_host" / "c_host.c"

_COMMENT = re.compile(r"/\*.*?\*/", re.S)
_SPACE = re.compile(r"\s+")


def _example(readme):
    """The first C block of the README."""
    found = re.search(r"```c\n(.*?)```", readme, re.S)
    return found.group(1) if found else None


def _statements(code):
    """The statements of `code` without comments or white space."""
    flat = _SPACE.sub("", _COMMENT.sub(" ", code))
    return [statement for statement in flat.split(";") if statement]


def _numbers(host):
    """The slot and ordinal constants of c_host.c, by name."""
    numbers = {name: int(value) for name, value in re.findall(r"\b(SLOT_\w+)\s*=\s*(\d+)", host)}
    numbers |= {name: int(value)
                for name, value in re.findall(r"#define\s+(\w+_ORDINAL)\s+(\d+)", host)}
    return numbers


def problems(readme=None, host=None):
    """What the README says of the host example that c_host.c does not do; empty when all agree."""
    readme = README.read_text() if readme is None else readme
    host = HOST.read_text() if host is None else host
    example = _example(readme)
    if example is None:
        return ["README.md shows no C example"]
    found = []
    rest = "".join(_statements(host))
    for statement in _statements(example):
        at = rest.find(statement)
        if at < 0:
            found.append(f"not in c_host.c, or not in this order: {statement}")
        else:
            rest = rest[at + len(statement):]
    numbers = _numbers(host)
    for line in example.splitlines():
        if line.lstrip().startswith("/*"):
            continue  # A comment of its own describes; it names no line's slot.
        for kind, said in re.findall(r"/\*.*?\b(slot|ordinal) (\d+)", line):
            names = re.findall(r"\b(SLOT_\w+)" if kind == "slot" else r"\b(\w+_ORDINAL)\b", line)
            if not names:
                found.append(f"names no {kind} for its comment: {line.strip()}")
            elif numbers.get(names[0]) != int(said):
                found.append(f"c_host.c gives {names[0]} {numbers.get(names[0])}, not {said}")
    return found
