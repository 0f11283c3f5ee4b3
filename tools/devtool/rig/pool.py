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
        jobs = [(function, item, Future()) for item in items]
        for job in jobs:
            self._jobs.put(job)
        while len(self._threads) < min(width, len(jobs)):
            self._threads.append(threading.Thread(target=self._work))
            self._threads[-1].start()
        return [result.result() for _, _, result in jobs]

    def _work(self):
        station = None
        while job := self._jobs.get():
            function, item, result = job
            try:
                station = station or Station(self._setting)
                result.set_result(function(station, item))
            except Exception as error:
                result.set_exception(error)
            if station and not station.reusable:
                station.close()
                station = None
        if station:
            station.close()
