"""Fixtures for the Python package's tests: the simulated interfaces.

The tests run inside tools/virtual-interface/corvane-virtual (see
tests/CMakeLists.txt), which serves the interfaces named there; CORVANE_VIF
is the corvane-vif program and CORVANE_VIF_NAME the simulator's name.
"""

from __future__ import annotations

import os
import subprocess
import time
from collections.abc import Callable, Iterator
from typing import TypeVar

import pytest

import corvane

# How long a test waits for an event before it fails; events come in milliseconds.
EVENT_TIMEOUT = 10.0

T = TypeVar("T")


def eventually(probe: Callable[[], T], what: str, timeout: float = EVENT_TIMEOUT) -> T:
    """Asks probe until it gives a true value, for at most timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        time.sleep(0.005)


class Simulator:
    """`corvane-vif ctl` for the simulator the tests run under."""

    def __init__(self) -> None:
        self.program = os.environ["CORVANE_VIF"]
        self.name = os.environ["CORVANE_VIF_NAME"]

    def ctl(self, *words: str) -> str:
        result = subprocess.run([self.program, "ctl", self.name, *words], capture_output=True, text=True,
                                check=False)
        if result.returncode != 0:
            raise AssertionError(f"corvane-vif ctl {' '.join(words)}: {result.stderr.strip()}")
        return result.stdout

    def devices(self) -> dict[str, int]:
        """The serials of the simulated interfaces, in order, with their releases."""
        found = {}
        for line in self.ctl("list").splitlines():
            if line.startswith("device "):
                _, _, serial, _, release = line.split()
                found[serial] = int(release, 16)
        return found

    def state(self, serial: str) -> dict[str, str]:
        """The device's state lines as a dict (frame, mode, open, events, ...)."""
        fields = {}
        for line in self.ctl("state", serial).splitlines():
            key, _, value = line.partition(" ")
            fields[key] = value
        return fields

    def frame(self, serial: str) -> bytes:
        """The output frame the interface has built from the blocks it received."""
        return bytes.fromhex(self.state(serial)["frame"])

    def input(self, serial: str, frame: bytes) -> None:
        """The interface sends this input frame, every block of it (so that
        each test's link is notified, whatever earlier tests sent)."""
        self.ctl("input-all", serial, frame.hex())

    def unplug(self, serial: str) -> None:
        self.ctl("unplug", serial)

    def plug(self, serial: str) -> None:
        self.ctl("plug", serial)


@pytest.fixture(scope="session")
def vif() -> Simulator:
    return Simulator()


@pytest.fixture(scope="session")
def first(vif: Simulator) -> str:
    """The serial of the first simulated interface (tests/CMakeLists.txt names it and the
    second; 31 more stand beside them)."""
    return list(vif.devices())[0]


@pytest.fixture(scope="session")
def second(vif: Simulator) -> str:
    """The serial of the second simulated interface."""
    return list(vif.devices())[1]


@pytest.fixture
def link(first: str) -> Iterator[corvane.Link]:
    """A link to the first interface, with input; closed after the test."""
    with corvane.open(first) as opened:
        yield opened


@pytest.fixture(autouse=True)
def plugged(vif: Simulator) -> Iterator[None]:
    """Every interface is plugged in again after each test."""
    yield
    for serial in vif.devices():
        vif.plug(serial)
