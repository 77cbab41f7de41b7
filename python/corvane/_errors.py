"""The exceptions this package raises, with the driver's reasons."""

from __future__ import annotations

import errno

# Why OpenLink failed, by the errno value GetLastOpenError gives.
OPEN_REASONS: dict[int, str] = {
    errno.EINVAL: "the serial is the free-slot serial (16 zero bytes)",
    errno.EMFILE: "all 32 links of this process are open",
    errno.EBUSY: "another process has claimed the interface",
    errno.ENODEV: "no attached interface has this serial",
    errno.EACCES: "the interface is attached, but this account may not open its hidraw node",
    errno.EIO: "the interface is attached and accessible, but opening it failed",
    errno.EAGAIN: "the driver's thread could not be started",
}


class CorvaneError(OSError):
    """A driver call failed.

    ``errno`` holds the reason as an errno value, ``strerror`` the reason in
    words and ``filename`` the interface's serial.
    """


class LinkLostError(CorvaneError):
    """The link's interface fails (it was unplugged).

    The link stays open, in state LinkState.LOST; once the interface is
    plugged back, close the link and open it anew.
    """


def open_error(code: int, serial: str, holder: int = 0) -> CorvaneError:
    """The exception for an OpenLink that failed with this errno value;
    holder is the process id of the claim's holder, 0 when not known."""
    reason = OPEN_REASONS.get(code, "the interface cannot be opened")
    if holder:
        reason += f" (process {holder})"
    return CorvaneError(code, reason, serial)


def lost_error(serial: str) -> LinkLostError:
    """The exception for a link whose interface is lost."""
    return LinkLostError(errno.ENODEV, "the interface was lost (unplugged?); the link stays open", serial)
