"""Listing, opening and closing interfaces, and the opens the driver refuses."""

from __future__ import annotations

import errno
import os
import subprocess
import sys

import pytest

import corvane
from conftest import Simulator, eventually


def test_interfaces_lists_each_attached_interface_with_its_version(vif: Simulator, first: str, second: str) -> None:
    found = corvane.interfaces()
    # More are attached than the driver's fixed-size list holds (31): every one is listed.
    assert len(vif.devices()) > 31
    assert sorted(interface.serial for interface in found) == sorted(vif.devices())
    by_serial = {interface.serial: interface for interface in found}
    assert by_serial[first] == corvane.Interface(first, "1.04", 0x0104)
    assert by_serial[second] == corvane.Interface(second, "2.13", 0x0213)


@pytest.mark.parametrize("with_input, handles", [(True, 2), (False, 1)])
def test_open_then_close_leaves_the_interface_in_mode_0(vif: Simulator, first: str, with_input: bool,
                                                         handles: int) -> None:
    with corvane.open(first, input=with_input) as link:
        assert link.state is corvane.LinkState.OPEN
        assert not link.closed
        assert (link.input is not None) == with_input
        assert vif.state(first)["open"] == str(handles)
        link.mode = 3
        eventually(lambda: vif.state(first)["mode"] == "3", "mode 3")
    assert link.closed
    assert link.state is corvane.LinkState.NOT_OPEN
    state = vif.state(first)
    assert state["open"] == "0"
    # The last mode the interface was sent before the close is 0.
    modes = [event for event in state["events"].split() if event.startswith("mode:")]
    assert modes[-1] == "mode:0"
    assert state["events"].split()[-1] == "close"
    link.close()  # a second close does nothing


def test_a_closed_link_refuses_to_write_or_change(first: str) -> None:
    link = corvane.open(first)
    link.close()
    for action in (lambda: link.write(b"\x01"), lambda: link.output.__setitem__(0, 1),
                   lambda: setattr(link, "mode", 1), lambda: link.inputs(timeout=0)):
        with pytest.raises(ValueError, match="closed"):
            action()


def test_a_link_open_in_this_process_is_not_opened_again(first: str) -> None:
    with corvane.open(first) as link:
        with pytest.raises(corvane.CorvaneError) as refused:
            corvane.open(first)
        assert refused.value.errno == errno.EBUSY
        assert refused.value.filename == first
        assert link.state is corvane.LinkState.OPEN


def test_a_link_open_in_another_process_is_refused_with_the_drivers_reason(first: str) -> None:
    other = [sys.executable, "-c", f"""
import corvane
try:
    corvane.open({first!r})
except corvane.CorvaneError as error:
    print(error.errno, error.strerror)
"""]
    with corvane.open(first):
        refused = subprocess.run(other, capture_output=True, text=True, check=True).stdout
    assert refused.strip() == f"{errno.EBUSY} another process has claimed the interface (process {os.getpid()})"
    # Once this process has closed it, the other one opens it.
    opened = subprocess.run(other, capture_output=True, text=True, check=True).stdout
    assert opened == ""


@pytest.mark.parametrize("serial, code", [("NOSUCHINTERFACE1", errno.ENODEV), (bytes(16), errno.EINVAL)])
def test_an_open_that_fails_raises_the_drivers_reason(second: str, serial: str | bytes, code: int) -> None:
    with pytest.raises(corvane.CorvaneError) as failed:
        corvane.open(serial)
    assert failed.value.errno == code
    assert failed.value.strerror == corvane._errors.OPEN_REASONS[code]
    # A failed open leaves nothing behind: the serial opens once attached.
    with corvane.open(second):
        pass


def test_a_serial_longer_than_16_characters_is_refused(first: str) -> None:
    with pytest.raises(ValueError, match="16"):
        corvane.open(first + "X")
