"""The shared library libcorvane.so.0 and the C functions this package calls.

The library is loaded on first use: from the path in the environment variable
CORVANE_LIBRARY when it is set (a build tree's library, for the tests),
otherwise by its name through the dynamic loader.
"""

from __future__ import annotations

import ctypes
import functools
import os
import threading
from collections.abc import Iterator
from contextlib import contextmanager

LIBRARY_VARIABLE = "CORVANE_LIBRARY"
SONAME = "libcorvane.so.0"

# The sizes of corvane.h.
FRAME_SIZE = 512
SERIAL_SIZE = 16

# A claim held by a process, as GetInterfaceClaim reports it.
CLAIM_HELD = 1

# States of a link, as GetLinkState reports them.
LINK_NOT_OPEN, LINK_OPEN, LINK_LOST = 0, 1, 2

Frame = ctypes.c_uint8 * FRAME_SIZE
# A notification's argument is a 16-byte serial with no terminator, so it is
# taken as a bare pointer rather than as a C string.
SerialNotification = ctypes.CFUNCTYPE(None, ctypes.c_void_p)

_PROTOTYPES: dict[str, tuple[type | None, list[type]]] = {
    "GetConnectedInterfaceSerials": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int]),
    "GetDeviceVersion": (ctypes.c_int, [ctypes.c_char_p]),
    "OpenLink": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p]),
    "GetLastOpenError": (ctypes.c_int, []),
    "CloseLink": (ctypes.c_int, [ctypes.c_char_p]),
    "GetLinkState": (ctypes.c_int, [ctypes.c_char_p]),
    "GetInterfaceClaim": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]),
    "SetInterfaceMode": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_uint8]),
    "SetLinkEventDriven": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_uint8]),
    "WriteDmxFrame": (None, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t]),
    "ReadDmxFrame": (None, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t]),
    "RegisterLinkInputNotification": (ctypes.c_int, [SerialNotification]),
    "RegisterLinkLostNotification": (ctypes.c_int, [SerialNotification]),
}


@functools.cache
def library() -> ctypes.CDLL:
    """The loaded driver with its functions' prototypes (loaded once).

    Raises OSError when the library cannot be found or loaded.
    """
    path = os.environ.get(LIBRARY_VARIABLE) or SONAME
    lib = ctypes.CDLL(path)
    for name, (result, arguments) in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


# The C API takes no locks and wants one caller at a time: every call other
# than the frame copies goes through this lock. Re-entrant, so that a close
# may set the mode it closes with.
_api_lock = threading.RLock()
_thread = threading.local()


@contextmanager
def driver_call() -> Iterator[ctypes.CDLL]:
    """Holds the API lock around a call into the driver.

    Refused on a driver thread (inside a notification): the call would wait
    for the very worker that is running the notification, or for the lock a
    thread waiting on that worker holds.
    """
    if getattr(_thread, "in_notification", False):
        raise RuntimeError("corvane: an input callback runs on the driver's thread and may only read "
                           "and write frames; use Link.inputs() to do more")
    with _api_lock:
        yield library()


@contextmanager
def in_notification() -> Iterator[None]:
    """Marks the calling (driver) thread as inside a notification."""
    _thread.in_notification = True
    try:
        yield
    finally:
        _thread.in_notification = False
