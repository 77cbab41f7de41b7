"""Views of a link's 512-byte frames that read and write through the driver.

The driver's worker reads the output frame and writes the input frame while
the link is open, so every access goes through ReadDmxFrame and WriteDmxFrame
(relaxed atomic byte copies); WriteDmxFrame also wakes the worker, which sends
the changed blocks at once.
"""

from __future__ import annotations

import ctypes
from collections.abc import Callable, Iterator
from typing import Any, Union, overload

from ._native import FRAME_SIZE, Frame, library

# Anything with the buffer protocol and one-byte items (bytes, bytearray,
# memoryview, array.array("B"), a numpy uint8 array), or an iterable of ints.
Buffer = Any
Address = Union[int, bytes, ctypes.Array]


def byte_view(data: Buffer) -> memoryview:
    """A flat view of data's bytes: no copy where data is contiguous."""
    if isinstance(data, int):
        # bytes(n) would be n zero bytes.
        raise TypeError("frame data is a bytes-like object or an iterable of ints, not an int")
    try:
        view = memoryview(data)
    except TypeError:
        return memoryview(bytes(data))
    if view.itemsize != 1:
        raise TypeError(f"frame data must have one-byte items, not {view.itemsize}-byte ones ({view.format!r})")
    if not view.c_contiguous:
        return memoryview(view.tobytes())
    return view.cast("B") if view.ndim != 1 or view.format != "B" else view


def address_of(view: memoryview) -> tuple[Address, Any]:
    """A pointer to view's bytes for a C call and what keeps it valid.

    A writable buffer and bytes are passed where they are; another read-only
    buffer (at most a frame's 512 bytes) is copied once.
    """
    if not view.readonly:
        array = (ctypes.c_uint8 * len(view)).from_buffer(view)
        return array, array
    if isinstance(view.obj, bytes) and len(view) == len(view.obj):
        return view.obj, view.obj
    copy = view.tobytes()
    return copy, copy


def check_span(offset: int, count: int) -> None:
    """Refuses a span that does not lie inside a frame."""
    if offset < 0 or count < 0 or offset + count > FRAME_SIZE:
        raise ValueError(f"bytes {offset}..{offset + count} do not fit in a {FRAME_SIZE}-byte frame")


class FrameView:
    """A read-only view of one of a link's frames (512 bytes).

    Indexing gives an int, slicing gives bytes, ``bytes(view)`` the whole
    frame; each read copies from the frame as the driver has it now.
    """

    def __init__(self, frame: Frame) -> None:
        self._frame = frame

    def __len__(self) -> int:
        return FRAME_SIZE

    def read(self, offset: int = 0, count: int = FRAME_SIZE) -> bytes:
        """count bytes of the frame from offset, as they are now."""
        check_span(offset, count)
        data = Frame()
        library().ReadDmxFrame(self._frame, offset, data, count)
        return bytes(data[:count])

    def readinto(self, buffer: Buffer, offset: int = 0) -> int:
        """Copies the frame from offset into a writable buffer (as much as fits)."""
        view = byte_view(buffer)
        if view.readonly:
            raise TypeError("readinto needs a writable buffer")
        count = min(len(view), FRAME_SIZE - offset)
        check_span(offset, count)
        target, _keep = address_of(view)
        library().ReadDmxFrame(self._frame, offset, target, count)
        return count

    @overload
    def __getitem__(self, index: int) -> int: ...

    @overload
    def __getitem__(self, index: slice) -> bytes: ...

    def __getitem__(self, index: int | slice) -> int | bytes:
        if isinstance(index, slice):
            start, stop, step = index.indices(FRAME_SIZE)
            if step == 1:
                return self.read(start, max(stop - start, 0))
            return self.read()[index]
        return self.read(_position(index), 1)[0]

    def __iter__(self) -> Iterator[int]:
        return iter(self.read())

    def __bytes__(self) -> bytes:
        return self.read()

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.read().rstrip(bytes(1)).hex(' ') or 'all zero'}>"


class OutputFrame(FrameView):
    """A link's output frame: assigning to an index or a slice sends it.

    ``link.output[0:3] = b"\\xff\\x80\\x00"`` writes three channels through
    WriteDmxFrame, which wakes the driver's worker to send the changed blocks.
    A slice takes exactly as many bytes as it spans (a frame does not grow).
    """

    def __init__(self, frame: Frame, check_open: Callable[[], None]) -> None:
        super().__init__(frame)
        self._check_open = check_open

    def write(self, data: Buffer, offset: int = 0) -> None:
        """Writes data's bytes into the frame from offset and wakes the worker."""
        view = byte_view(data)
        check_span(offset, len(view))
        self._check_open()
        source, _keep = address_of(view)
        library().WriteDmxFrame(self._frame, offset, source, len(view))

    def __setitem__(self, index: int | slice, value: int | Buffer) -> None:
        if not isinstance(index, slice):
            self.write(bytes((value,)), _position(index))
            return
        start, stop, step = index.indices(FRAME_SIZE)
        view = byte_view(value)
        span = range(start, stop, step)
        if len(view) != len(span):
            raise ValueError(f"a slice of {len(span)} bytes cannot take {len(view)}")
        if step == 1 or not span:
            self.write(view, start)
            return
        # An extended slice: the bytes between its ends are rewritten as they are.
        low, high = min(span), max(span) + 1
        frame = bytearray(self.read(low, high - low))
        for position, byte in zip(span, view):
            frame[position - low] = byte
        self.write(frame, low)


def _position(index: int) -> int:
    """A channel index (negative counts from the end) as an offset."""
    position = index + FRAME_SIZE if index < 0 else index
    if not 0 <= position < FRAME_SIZE:
        raise IndexError(f"frame index {index} is out of range")
    return position
