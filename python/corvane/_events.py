"""The driver's notifications, passed on to the links they are about.

The driver has one input and one lost notification for the whole process;
this package registers both once, on the first open, and keeps them. They
run on the link's worker thread and find the link by its serial.
"""

from __future__ import annotations

import ctypes
import threading
from collections.abc import Callable, Iterator
from typing import Protocol

from ._errors import lost_error
from ._native import SERIAL_SIZE, SerialNotification, in_notification


class Receiver(Protocol):
    """What a link offers its notifications."""

    def _input_arrived(self) -> None: ...

    def _link_lost(self) -> None: ...


class Inbox:
    """Input frames for the threads that wait for them, and the link's loss.

    Each input notification leaves the input frame as it was then; a waiter
    that was busy meanwhile gets only the newest (DMX input is a state, not a
    stream), so no waiter falls behind or makes anything grow.
    """

    def __init__(self, serial: str) -> None:
        self._serial = serial
        self._changed = threading.Condition()
        self._inputs = 0
        self._losses = 0
        self._latest = b""
        self._closed = False

    def deliver(self, frame: bytes) -> None:
        """An input notification brought this frame."""
        with self._changed:
            self._inputs += 1
            self._latest = frame
            self._changed.notify_all()

    def lose(self) -> None:
        """The link turned lost."""
        with self._changed:
            self._losses += 1
            self._changed.notify_all()

    def close(self) -> None:
        """The link was closed: every waiter ends."""
        with self._changed:
            self._closed = True
            self._changed.notify_all()

    def frames(self, timeout: float | None) -> Iterator[bytes]:
        """The frames of the notifications from now on; see Link.inputs."""
        with self._changed:
            inputs, losses = self._inputs, self._losses
        return self._follow(inputs, losses, timeout)

    def _follow(self, inputs: int, losses: int, timeout: float | None) -> Iterator[bytes]:
        while True:
            with self._changed:
                news = self._changed.wait_for(
                    lambda: self._closed or self._losses != losses or self._inputs != inputs, timeout)
                if self._closed:
                    return
                if self._losses != losses:
                    raise lost_error(self._serial)
                if not news:
                    return
                inputs, frame = self._inputs, self._latest
            yield frame


_links: dict[bytes, Receiver] = {}
_registered = False


def _dispatch(action: Callable[[Receiver], None]) -> Callable[[int | None], None]:
    def notification(serial: int | None) -> None:
        if serial is None:
            return
        receiver = _links.get(ctypes.string_at(serial, SERIAL_SIZE))
        if receiver is not None:
            with in_notification():
                action(receiver)
    return notification


# Kept for the life of the process: a notification may still be under way
# when a link closes, and the driver holds these pointers.
_on_input = SerialNotification(_dispatch(lambda receiver: receiver._input_arrived()))
_on_lost = SerialNotification(_dispatch(lambda receiver: receiver._link_lost()))


def register(lib: ctypes.CDLL, serial: bytes, receiver: Receiver) -> None:
    """Sends the notifications about the link with this serial to receiver.

    Call it with the API lock held, before the link opens.
    """
    global _registered
    if not _registered:
        lib.RegisterLinkInputNotification(_on_input)
        lib.RegisterLinkLostNotification(_on_lost)
        _registered = True
    _links[serial] = receiver


def unregister(serial: bytes) -> None:
    """Stops sending notifications about this serial (after its link closed)."""
    _links.pop(serial, None)


def registered(serial: bytes) -> bool:
    """Whether a link of this process has this serial."""
    return serial in _links
