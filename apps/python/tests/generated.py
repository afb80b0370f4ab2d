# SPDX-License-Identifier: Apache-2.0
"""Documents of any size made as they are read, for the memory tests and the
benchmarks: nothing of them is held but one megabyte of repeated records."""

import io

from conftest import HEADER, LINE_END, record


def padded(r, at):
    return r + b"\0" * ((at + len(r)) % 2)


class Generated(io.RawIOBase):
    """A document of about size bytes: the header, the records of head, then
    the line text over and over."""

    def __init__(self, size, text=b"word " * 199, head=()):
        self.unit = padded(record(text + LINE_END), 0)
        self.head = bytearray(HEADER)
        for r in head:
            self.head += padded(r, len(self.head))
        self.block = self.unit * max(1, (1 << 20) // len(self.unit))
        self.size = len(self.head) + (size - len(self.head)) // len(self.unit) * len(self.unit)
        self.at = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self.at = {io.SEEK_SET: 0, io.SEEK_CUR: self.at, io.SEEK_END: self.size}[whence] + offset
        return self.at

    def tell(self):
        return self.at

    def readinto(self, view):
        n = max(0, min(len(view), self.size - self.at))
        done = 0
        while done < n:
            at = self.at + done
            if at < len(self.head):
                k = min(n - done, len(self.head) - at)
                view[done : done + k] = self.head[at : at + k]
            else:
                offset = (at - len(self.head)) % len(self.unit)
                k = min(n - done, len(self.block) - offset)
                view[done : done + k] = self.block[offset : offset + k]
            done += k
        self.at += n
        return n
