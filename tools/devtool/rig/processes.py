"""Child processes that are always ended, with their own children."""

import contextlib
import os
import select
import signal
import subprocess
import threading
import time
from pathlib import Path

from ..common import Failure

_living = set()
_lock = threading.Lock()
_closed = False


class Process(subprocess.Popen):
    """The leader of a new session. A negative `niceness` applies where the user may ask for it.

    `wait` and `poll` see it end but leave it unreaped until `stop`: until then its ID, which is also
    that of its group, cannot go to another process, so that signals for the group reach no stranger.
    (Process IDs come round again within seconds where threads are many and pid_max is 32768.)"""

    def __init__(self, command, log=None, niceness=0, stop_signal=signal.SIGTERM, real_time=0,
                 **options):
        self._stop_signal = stop_signal
        options.setdefault("stdin", subprocess.DEVNULL)
        with _lock, open(log or os.devnull, "ab") as file:
            if _closed:
                raise Failure("Interrupted")
            super().__init__(command, start_new_session=True,
                             **{"stdout": file, "stderr": file, **options})
            self._pidfd = os.pidfd_open(self.pid)
            _living.add(self)
        if niceness:
            with contextlib.suppress(OSError):
                os.setpriority(os.PRIO_PGRP, self.pid, niceness)
                # Where the kernel shares time between sessions first, only this one counts.
                Path(f"/proc/{self.pid}/autogroup").write_text(str(niceness))
        if real_time:
            self.keep_time(real_time)

    def keep_time(self, priority):
        """Puts the leader's threads, and those that they start, ahead of every ordinary one, at
        `priority` (0 takes them back), where the user may ask for it. A thread that waits for a
        sound device then wakes when its time comes, however busy the cores."""
        policy = os.SCHED_RR if priority else os.SCHED_OTHER
        with contextlib.suppress(OSError):
            for task in Path(f"/proc/{self.pid}/task").iterdir():
                with contextlib.suppress(OSError):
                    os.sched_setscheduler(int(task.name), policy, os.sched_param(priority))

    def __del__(self):
        if (pidfd := getattr(self, "_pidfd", None)) is not None:
            os.close(pidfd)
        super().__del__()

    def _ended(self, timeout):
        """Waits for the leader to end, without reaping it, and returns its status or None."""
        if self.returncode is None and (
                timeout is None or select.select([self._pidfd], [], [], timeout)[0]):
            try:
                ending = os.waitid(os.P_PIDFD, self._pidfd, os.WEXITED | os.WNOWAIT)
            except ChildProcessError:  # Reaped by `stop` meanwhile, which has set the status.
                return self.returncode
            self.returncode = (ending.si_status if ending.si_code == os.CLD_EXITED
                               else -ending.si_status)
        return self.returncode

    def poll(self):
        return self._ended(0)

    def wait(self, timeout=None):
        if self._ended(timeout) is None:
            raise subprocess.TimeoutExpired(self.args, timeout)
        return self.returncode

    def stop(self):
        with _lock:
            if self not in _living:
                return
            _living.remove(self)
        with contextlib.suppress(ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(self.pid, self._stop_signal)
            self.wait(10)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.pid, signal.SIGKILL)
        self.wait()
        with contextlib.suppress(ChildProcessError):
            os.waitid(os.P_PIDFD, self._pidfd, os.WEXITED)

    def wait_until(self, ready, what, seconds=300):
        """Waits for something that this process is to bring about."""
        deadline = time.monotonic() + seconds
        while not ready():
            if self.poll() is not None or time.monotonic() > deadline:
                raise Failure(f"Waited in vain for {what} (exit status: {self.returncode})")
            time.sleep(0.02)


def tied(command):
    """`command`, ended by the kernel should the starting thread die without having stopped it."""
    return ["setpriv", "--pdeathsig", "INT", *command]


def stop_all():
    """Ends every process, and lets no more be started."""
    global _closed
    with _lock:
        _closed = True
        living = list(_living)
    for process in living:
        process.stop()
