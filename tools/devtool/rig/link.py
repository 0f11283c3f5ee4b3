"""Calls both ways over one byte stream, such as the serial port of an emulated machine."""

import base64
import itertools
import json
import os
import threading
from concurrent.futures import Future

from ..common import Failure


def pack(data):
    """Bytes as a JSON value."""
    return base64.b64encode(data).decode()


def unpack(text):
    return base64.b64decode(text)


class Link:
    """Each message is a line of JSON. A call names one of the handler's `on_` methods, which runs on
    a thread of its own and returns a JSON value; its errors come back to the caller as a Failure."""

    def __init__(self, read_fd, write_fd, handler):
        self._reader = os.fdopen(read_fd, "rb", buffering=1 << 16, closefd=False)
        self._write_fd = write_fd
        self._handler = handler
        self._write_lock = threading.Lock()
        self._numbers = itertools.count(1)
        self._waiting = {}  # Futures by call number.
        self._lock = threading.Lock()
        self._closed = None  # Why the link is down, once it is.
        self._thread = threading.Thread(target=self._read, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def call(self, name, *arguments, timeout=None):
        future = Future()
        with self._lock:
            if self._closed:
                raise Failure(self._closed)
            number = next(self._numbers)
            self._waiting[number] = future
        self._send({"call": name, "number": number, "arguments": arguments})
        try:
            return future.result(timeout)
        except TimeoutError:
            raise Failure(f"no answer within {timeout} s") from None
        finally:
            with self._lock:
                self._waiting.pop(number, None)

    def tell(self, name, *arguments):
        """A call that has no answer, not even of its failure."""
        self._send({"call": name, "arguments": arguments})

    def wait_closed(self, timeout=None):
        self._thread.join(timeout)

    def _send(self, message):
        data = json.dumps(message).encode() + b"\n"
        with self._write_lock:
            view = memoryview(data)
            try:
                while view:
                    view = view[os.write(self._write_fd, view):]
            except OSError as error:
                raise Failure(f"the link is down: {error}") from None

    def _read(self):
        reason = "the other end has closed the link"
        try:
            for line in self._reader:
                message = json.loads(line)
                if "call" in message:
                    threading.Thread(target=self._answer, args=[message], daemon=True).start()
                    continue
                with self._lock:
                    future = self._waiting.get(message["number"])
                if future and "error" in message:
                    future.set_exception(Failure(message["error"]))
                elif future:
                    future.set_result(message["result"])
        except (OSError, ValueError) as error:
            reason = f"the link is broken: {error}"
        with self._lock:
            self._closed = reason
            waiting = list(self._waiting.values())
        for future in waiting:
            if not future.done():  # Only this thread settles futures.
                future.set_exception(Failure(reason))

    def _answer(self, message):
        answer = {"number": message.get("number")}
        try:
            answer["result"] = getattr(self._handler, f"on_{message['call']}")(*message["arguments"])
        except Exception as error:  # The caller is told, whatever it was.
            answer["error"] = str(error) or type(error).__name__
        if answer["number"] is None:
            return
        try:
            self._send(answer)
        except Failure:
            pass  # The caller has gone.
