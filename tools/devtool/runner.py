"""Runs GoogleTest programs on the rig, every test in a process of its own."""

import contextlib
import dataclasses
import fnmatch
import math
import threading

from .common import Failure
from .rig.pool import StationPool

# In the name of a test or its suite: it needs a machine that keeps up with real time.
_REAL_TIME = "RealTime"


@dataclasses.dataclass
class Plan:
    patterns: dict  # For each program's name, the patterns of the tests wanted from it.
    jobs: int
    repeat: int
    timeout: int
    verbose: bool


@dataclasses.dataclass
class Tally:
    passed: int = 0
    failed: list = dataclasses.field(default_factory=list)
    left_out: int = 0


class _Room:
    """Leaves a RealTime test few neighbours: while one runs or waits, at most `quiet_width` tests
    run at once, so that the machine keeps up with its speaker even when all cores are busy."""

    def __init__(self, quiet_width):
        self._quiet_width = quiet_width
        self._condition = threading.Condition()
        self._running = 0
        self._real_time = 0  # Running or waiting.

    @contextlib.contextmanager
    def enter(self, real_time):
        with self._condition:
            self._real_time += real_time
            self._condition.wait_for(
                lambda: not self._real_time or self._running < self._quiet_width)
            self._running += 1
        try:
            yield
        finally:
            with self._condition:
                self._running -= 1
                self._real_time -= real_time
                self._condition.notify_all()


def select(programs, test_filter):
    """Turns a filter such as "demux,host_*:Http*" into the patterns of a Plan."""
    patterns = {}
    for term in (test_filter or "*").split(","):
        program, colon, pattern = term.partition(":")
        named = fnmatch.filter(programs, program)
        if not named and colon:
            raise Failure(f"No test program {program}. There are: {' '.join(programs)}")
        pattern = (pattern or "*") if named else term
        for name in named or programs:
            patterns.setdefault(name, []).append(f"*{pattern}*")
    return patterns


def _list(station, program):
    outcome = station.run(f"{program}_test.exe", ["--gtest_list_tests"], timeout=600)
    names = []
    suite = ""
    for line in outcome.output.splitlines():
        word = line.partition("#")[0].strip()
        if line.startswith("  "):
            names.append(suite + word)
        elif word.endswith("."):
            suite = word
    if outcome.status != 0:
        raise Failure(f"{outcome.output}\n{program}_test.exe cannot list its tests")
    return names


def _why(outcome, name):
    """How a failed test failed, in a line for the summary at the end of a run: when a long run's
    output is cut, that is what is left to read."""
    how = {None: "timed out", 0: ""}.get(outcome.status, f"status {outcome.status}")
    if f"[       OK ] {name}" in outcome.output:
        return f" (passed, then {how})"
    lines = outcome.output.splitlines()
    for index, line in enumerate(lines):
        if line.endswith(": Failure"):
            detail = " / ".join(part.strip() for part in lines[index:index + 4] if part.strip())
            return f"{f' ({how})' if how else ''}: {detail[:300]}"
    last = next((line.strip() for line in reversed(lines) if line.strip()), "no output")
    return f" ({how or 'no result'}; last line: {last[:200]})"


def run(setting, plan, show=print):
    """Runs the plan's tests, shows each result as it comes, and returns the Tally."""
    tally = Tally()
    room = _Room(max(1, plan.jobs // 2))

    def run_test(station, test):
        program, name = test
        real_time = _REAL_TIME in name
        arguments = [f"--gtest_filter={name}", "--gtest_color=no"]
        timeout = plan.timeout * math.sqrt(setting.slowdown)
        with room.enter(real_time):
            outcome = station.run(f"{program}_test.exe", arguments, timeout, urgent=real_time,
                                  keeps_time=real_time)
        # Now and then Wine's loader ends at once with status 1 before the program has run a line
        # (about once in a few thousand starts, cause not found). Such a start says nothing of the
        # test, so it runs once more, and the result says so.
        restarted = (outcome.status not in (0, None) and not outcome.output.strip()
                     and outcome.seconds < 1)
        if restarted:
            with room.enter(real_time):
                outcome = station.run(f"{program}_test.exe", arguments, timeout,
                                      urgent=real_time, keeps_time=real_time)
        # A test that skips itself, or is disabled, has shown nothing.
        passed = outcome.status == 0 and f"[       OK ] {name}" in outcome.output
        title = f"{setting.arch} {program}:{name}"
        ending = {None: ", timed out", 0: ""}.get(outcome.status, f", status {outcome.status}")
        ending += ", started twice: the first start ended at once without output" if restarted else ""
        show(f"{'ok  ' if passed else 'FAIL'} {title} ({outcome.seconds:.1f} s{ending})"
             + (f"\n{outcome.output[-20000:]}" if plan.verbose or not passed else ""))
        return None if passed else f"{title}{_why(outcome, name)}"

    with StationPool(setting) as pool:
        listings = pool.map(_list, plan.patterns, min(plan.jobs, len(plan.patterns) // 2 + 1))
        tests = [(program, name) for program, names in zip(plan.patterns, listings) for name in names
                 if any(fnmatch.fnmatchcase(name, each) for each in plan.patterns[program])]
        if setting.slowdown > 1:
            tally.left_out = sum(_REAL_TIME in name for _, name in tests)
            tests = [test for test in tests if _REAL_TIME not in test[1]]
        tests *= plan.repeat
        # A station takes about as long to start as a test to run.
        results = pool.map(run_test, tests, min(plan.jobs, len(tests) // 4 + 1))
    tally.passed = results.count(None)
    tally.failed = [title for title in results if title]
    return tally
