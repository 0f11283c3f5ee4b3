"""Stations that work side by side."""

import queue
import threading
from concurrent.futures import Future

from . import processes
from .station import Station


class StationPool:
    """Each thread has a station, started when first needed and replaced when a job spoils it."""

    def __init__(self, setting):
        self._setting = setting
        self._jobs = queue.SimpleQueue()
        self._threads = []

    def __enter__(self):
        return self

    def __exit__(self, failed, *_):
        if failed:
            processes.stop_all()
        for _ in self._threads:
            self._jobs.put(None)
        for thread in self._threads:
            thread.join()

    def map(self, function, items, width):
        """Calls `function(station, item)` for each item, on at least `width` stations."""
        futures = [self.submit(function, item) for item in items]
        self.widen(min(width, len(futures)))
        return [future.result() for future in futures]

    def submit(self, function, item):
        """Has `function(station, item)` called on the next free station, and returns its Future."""
        future = Future()
        self._jobs.put((function, item, future))
        return future

    def widen(self, width):
        """Makes room for `width` jobs at a time."""
        while len(self._threads) < width:
            self._threads.append(threading.Thread(target=self._work))
            self._threads[-1].start()

    def _new_station(self):
        machine = self._setting.machine
        return machine.station() if machine else Station(self._setting)

    def _work(self):
        station = None
        while job := self._jobs.get():
            function, item, result = job
            try:
                station = station or self._new_station()
                result.set_result(function(station, item))
            except Exception as error:
                result.set_exception(error)
            if station and not station.reusable:
                station.close()
                station = None
        if station:
            station.close()
