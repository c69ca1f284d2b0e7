"""Reading a running process's standard output line by line, with a time limit per line."""

import os
import select
import time


class LineReader:
    """Lines of `stream` (a pipe opened in binary mode) as they arrive."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""
        self.closed = False

    def line(self, timeout=10):
        """The next line without its newline, or None at the end of the stream; fails on time-out."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            if self.closed:
                return None
            left = deadline - time.monotonic()
            assert left > 0, f"no line within {timeout} s (have {self.buffer!r})"
            ready, _, _ = select.select([self.stream], [], [], left)
            if ready:
                chunk = os.read(self.stream.fileno(), 65536)
                if not chunk:
                    self.closed = True
                    if self.buffer:
                        rest, self.buffer = self.buffer, b""
                        return rest.decode()
                self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode()

    def lines(self, n, timeout=10):
        return [self.line(timeout) for _ in range(n)]
