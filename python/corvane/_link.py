"""Links: an open interface with its frames, mode, state and input."""

from __future__ import annotations

import atexit
import ctypes
import enum
import errno
from collections.abc import Callable, Iterator
from typing import NamedTuple, Optional

from . import _events
from ._errors import CorvaneError, lost_error, open_error
from ._frames import Buffer, FrameView, OutputFrame
from ._native import CLAIM_HELD, LINK_LOST, LINK_NOT_OPEN, LINK_OPEN, SERIAL_SIZE, Frame, driver_call

InputCallback = Callable[[bytes], None]


class LinkState(enum.IntEnum):
    """A link's state, as the driver reports it."""

    NOT_OPEN = LINK_NOT_OPEN
    OPEN = LINK_OPEN
    LOST = LINK_LOST  #: open, but its interface fails (unplugged)


class Interface(NamedTuple):
    """An attached interface."""

    serial: str
    version: str  #: the release as corvane-list shows it, e.g. "1.04"
    release: int  #: the USB release number (bcdDevice), e.g. 0x0104


def serial_bytes(serial: str | bytes) -> bytes:
    """The driver's 16-byte form of a serial (shorter ones padded with zero bytes)."""
    raw = serial.encode("latin-1") if isinstance(serial, str) else bytes(serial)
    if len(raw) > SERIAL_SIZE:
        raise ValueError(f"a serial has at most {SERIAL_SIZE} characters: {serial!r}")
    return raw.ljust(SERIAL_SIZE, b"\0")


def serial_text(raw: bytes) -> str:
    """A 16-byte serial as text, without its padding."""
    return raw.rstrip(b"\0").decode("latin-1")


def interfaces() -> list[Interface]:
    """The attached interfaces, in bus order, every one of them (enumerates the
    HID bus once, again only if an interface was plugged in meanwhile)."""
    found = []
    with driver_call() as lib:
        room = lib.GetConnectedInterfaceSerials(None, 0)
        while True:
            listing = ctypes.create_string_buffer(max(room, 1) * SERIAL_SIZE)
            attached = lib.GetConnectedInterfaceSerials(listing, room)
            if attached <= room:
                break
            room = attached
        for start in range(0, attached * SERIAL_SIZE, SERIAL_SIZE):
            raw = listing.raw[start:start + SERIAL_SIZE]
            release = lib.GetDeviceVersion(raw)
            found.append(Interface(serial_text(raw), f"{release >> 8:x}.{release & 0xFF:02x}", release))
    return found


class Link:
    """An open interface. Get one from corvane.open(), close it with close()
    or by leaving a ``with`` block.

    - ``output``: the output frame; assign to an index, a slice or the whole
      (``link.output = data``, from channel 1) to send.
    - ``write(data, offset=0)``: the same for any bytes-like data.
    - ``input``: a read-only view of the input frame (None when the link was
      opened with ``input=False``).
    - ``mode``: the interface's mode; setting it waits until the driver's
      worker has taken it over.
    - ``inputs(timeout)``: the input frames as they arrive, on the thread that
      iterates (the safe way to follow input).
    - ``on_input``: a callback for each input notification, on the driver's
      thread (see the package's help on threads).
    - ``state``: LinkState.OPEN, LOST while the interface fails (unplugged),
      NOT_OPEN once closed.
    """

    def __init__(self, serial: str | bytes, *, input: bool = True) -> None:
        """Opens the interface; corvane.open() is the usual way to call this."""
        self._raw = serial_bytes(serial)
        self.serial = serial_text(self._raw)
        # The driver holds pointers to both frames until the link closes.
        self._out = Frame()
        self._in = Frame() if input else None
        self._inbox = _events.Inbox(self.serial)
        self._mode = 0
        self._closed = True
        self.on_input: Optional[InputCallback] = None
        self._output = OutputFrame(self._out, self._check_open)
        self._input = FrameView(self._in) if self._in is not None else None
        with driver_call() as lib:
            if _events.registered(self._raw):
                raise CorvaneError(errno.EBUSY, "this process has a link to the interface open already",
                                   self.serial)
            _events.register(lib, self._raw, self)
            if not lib.OpenLink(self._raw, self._out, self._in):
                code = lib.GetLastOpenError()
                _events.unregister(self._raw)
                raise open_error(code, self.serial, _holder(lib, self._raw) if code == errno.EBUSY else 0)
            # Every change of the output frame goes through WriteDmxFrame, which
            # wakes the worker: it needs no timed cycles.
            lib.SetLinkEventDriven(self._raw, 1)
            self._closed = False
            _open_links[self._raw] = self

    @property
    def output(self) -> OutputFrame:
        """The output frame: ``link.output[0:3] = b"\\xff\\x80\\x00"`` sends
        channels 1-3; ``link.output = data`` writes data from channel 1."""
        return self._output

    @output.setter
    def output(self, data: Buffer) -> None:
        self._output.write(data)

    @property
    def input(self) -> Optional[FrameView]:
        """A read-only view of the input frame; None on a link opened with input=False."""
        return self._input

    @property
    def closed(self) -> bool:
        """Whether the link has been closed."""
        return self._closed

    @property
    def state(self) -> LinkState:
        """The link's state: OPEN, LOST (the interface fails) or NOT_OPEN."""
        if self._closed:
            return LinkState.NOT_OPEN
        with driver_call() as lib:
            return LinkState(lib.GetLinkState(self._raw))

    @property
    def mode(self) -> int:
        """The mode last set on the interface (0 on opening), a byte the driver passes through."""
        return self._mode

    @mode.setter
    def mode(self, mode: int) -> None:
        if not 0 <= mode <= 255:
            raise ValueError(f"a mode is one byte (0..255), not {mode}")
        self._check_open()
        with driver_call() as lib:
            if not lib.SetInterfaceMode(self._raw, mode):
                raise CorvaneError(errno.EBADF, "the link is not open", self.serial)
        self._mode = mode

    def write(self, data: Buffer, offset: int = 0) -> None:
        """Writes data (bytes, bytearray, memoryview, a numpy uint8 array or
        anything else with one-byte items) into the output frame from offset;
        the driver sends the changed blocks at once. Contiguous data is not
        copied. A lost link still takes writes into its frame."""
        self._output.write(data, offset)

    def inputs(self, timeout: float | None = None) -> Iterator[bytes]:
        """The input frames (512 bytes each) of the input notifications that
        come after this call, on the calling thread.

        A notification that comes while the loop body runs is not lost, but
        several come as one: the newest frame. The iteration ends when no
        notification comes for timeout seconds (None: wait for ever) or the
        link is closed; it raises LinkLostError when the link turns lost
        (and at once when it is lost already).
        """
        self._check_open()
        if self.state is LinkState.LOST:
            raise lost_error(self.serial)
        if self._in is None:
            raise ValueError("the link was opened without input (input=False)")
        return self._inbox.frames(timeout)

    def close(self) -> None:
        """Sets mode 0 and closes the link (as the bridge leaves its interfaces).
        Closing a closed link does nothing."""
        with driver_call() as lib:
            if self._closed:
                return
            lib.SetInterfaceMode(self._raw, 0)
            lib.CloseLink(self._raw)
            self._closed = True
            _events.unregister(self._raw)
            _open_links.pop(self._raw, None)
        self._inbox.close()

    def __enter__(self) -> Link:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<corvane.Link {self.serial!r} {'closed' if self._closed else self.state.name.lower()}>"

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError(f"the link to {self.serial} is closed")

    # Notifications, on the driver's thread.
    def _input_arrived(self) -> None:
        assert self._input is not None
        frame = self._input.read()
        self._inbox.deliver(frame)
        callback = self.on_input
        if callback is not None:
            callback(frame)

    def _link_lost(self) -> None:
        self._inbox.lose()


def _holder(lib: ctypes.CDLL, serial: bytes) -> int:
    """The id of the process that holds the interface's claim; 0 when not known."""
    holder = ctypes.c_int32(0)
    return holder.value if lib.GetInterfaceClaim(serial, ctypes.byref(holder)) == CLAIM_HELD else 0


def open(serial: str | bytes, *, input: bool = True) -> Link:
    """Opens the interface with this serial and returns its link.

    The driver sends mode 0 as it opens. With input=False the link neither
    reads the interface's input nor notifies (the interface is opened once).
    Raises CorvaneError with the driver's reason (errno EBUSY when another
    process, whose id the reason gives, or this one has it open; ENODEV when
    it is not attached; ...).
    Use it in a ``with`` block, or close() the link when done.
    """
    return Link(serial, input=input)


# The links of this process by serial: they keep their frames alive while
# the driver uses them, and are closed at exit, before the interpreter that
# runs their notifications goes.
_open_links: dict[bytes, Link] = {}


@atexit.register
def _close_all() -> None:
    for link in list(_open_links.values()):
        link.close()
