"""corvane: USB DMX512 interfaces from Python, through libcorvane.so.0.

    import corvane

    print(corvane.interfaces())             # [Interface(serial=..., version='1.04', ...)]
    with corvane.open("0123456789ABCDEF") as link:
        link.mode = 6                       # what a mode does is the interface's
        link.output[0:3] = b"\\xff\\x80\\x00"  # channels 1-3, sent at once
        link.write(frame)                   # bytes, bytearray, memoryview, numpy uint8...
        for levels in link.inputs(timeout=1.0):
            print(levels[0])                # the input frame, 512 bytes

The link's output frame and input frame belong to the link; ``link.output``
and ``link.input`` read and write them through the driver. Closing a link
(or leaving the ``with`` block) sets mode 0 and closes it. Errors are
CorvaneError (an OSError) with the driver's reason as errno and strerror.

Unplugging
    A link whose interface fails (unplugged) turns LinkState.LOST and stays
    open: writes go on into its frame and inputs() raises LinkLostError. The
    driver tries the device a few times a second, but an interface plugged
    back is a new device: close the lost link and open it anew.

Threads
    The driver runs a worker thread for each link. Everything in this package
    may be called from any thread: the calls into the driver, which takes no
    locks, are made one at a time.

    ``link.on_input = callback`` calls callback(frame) on that worker thread,
    after each input notification, with the input frame as it was then.
    While it runs the link does nothing else: nothing is sent and no input is
    stored, and it holds Python's global lock. So keep it short; it may read
    and write frames, but any other call into the driver from it (opening,
    closing, mode, state, interfaces) raises RuntimeError: such a call could
    wait for the very thread it runs on. An
    exception it raises is reported through sys.unraisablehook and leaves the
    link running. Data that it shares with other threads needs their locks.

    ``link.inputs(timeout)`` is the safe default: the frames come to the
    thread that iterates, and nothing runs on the driver's thread but a copy.

    The driver has one input and one lost notification per process; this
    package registers both when it first opens a link.

The library is libcorvane.so.0 (Debian package libcorvane0), or the file the
environment variable CORVANE_LIBRARY names.
"""

from ._errors import CorvaneError, LinkLostError
from ._frames import FrameView, OutputFrame
from ._link import Interface, Link, LinkState, interfaces, open
from ._native import FRAME_SIZE

__all__ = [
    "FRAME_SIZE",
    "CorvaneError",
    "FrameView",
    "Interface",
    "Link",
    "LinkLostError",
    "LinkState",
    "OutputFrame",
    "interfaces",
    "open",
]
