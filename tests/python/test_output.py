"""Writing the output frame: every kind of buffer reaches the interface."""

from __future__ import annotations

import array
from collections.abc import Callable

import pytest

import corvane
from conftest import Simulator, eventually

LEVELS = bytes(range(1, 9))


def numpy_levels() -> object:
    numpy = pytest.importorskip("numpy")
    return numpy.frombuffer(LEVELS, dtype=numpy.uint8).copy()


# Ways to put LEVELS at channel offset 100, each with its own kind of data.
WRITES: dict[str, Callable[[corvane.Link], None]] = {
    "slice of bytes": lambda link: link.output.__setitem__(slice(100, 108), LEVELS),
    "write bytearray": lambda link: link.write(bytearray(LEVELS), 100),
    "write memoryview": lambda link: link.write(memoryview(LEVELS), 100),
    "write read-only memoryview slice": lambda link: link.write(memoryview(b"xx" + LEVELS)[2:], 100),
    "write array": lambda link: link.write(array.array("B", LEVELS), 100),
    "write numpy array": lambda link: link.write(numpy_levels(), 100),
    "slice of list": lambda link: link.output.__setitem__(slice(100, 108), list(LEVELS)),
    "whole frame assigned": lambda link: setattr(link, "output", bytes(100) + LEVELS),
    "one channel at a time": lambda link: [link.output.__setitem__(100 + i, b) for i, b in enumerate(LEVELS)],
}


@pytest.mark.parametrize("write", WRITES.values(), ids=WRITES.keys())
def test_a_frame_written_reaches_the_interface(vif: Simulator, first: str, link: corvane.Link,
                                               write: Callable[[corvane.Link], None]) -> None:
    expected = bytes(100) + LEVELS + bytes(404)
    write(link)
    assert bytes(link.output) == expected
    assert link.output[100:108] == LEVELS
    assert link.output[100] == 1 and link.output[-1] == 0
    eventually(lambda: vif.frame(first) == expected, "frame at the interface")


def test_an_extended_slice_writes_only_its_channels(vif: Simulator, first: str, link: corvane.Link) -> None:
    link.output[0:6] = b"\x01" * 6
    link.output[0:6:2] = b"\x09\x08\x07"
    expected = b"\x09\x01\x08\x01\x07\x01" + bytes(506)
    assert bytes(link.output) == expected
    eventually(lambda: vif.frame(first) == expected, "frame at the interface")


def test_a_numpy_frame_of_512_channels_is_written_whole(vif: Simulator, first: str, link: corvane.Link) -> None:
    numpy = pytest.importorskip("numpy")
    frame = numpy.arange(512, dtype=numpy.uint16).astype(numpy.uint8)
    link.write(frame)
    eventually(lambda: vif.frame(first) == frame.tobytes(), "frame at the interface")


@pytest.mark.parametrize("action, error", [
    (lambda link: link.write(bytes(513)), ValueError),
    (lambda link: link.write(b"\x01", 512), ValueError),
    (lambda link: link.write(b"\x01", -1), ValueError),
    (lambda link: link.output.__setitem__(slice(0, 3), b"\x01\x02"), ValueError),
    (lambda link: link.output.__setitem__(512, 1), IndexError),
    (lambda link: link.output.__setitem__(0, 256), ValueError),
    (lambda link: link.write(array.array("H", [1, 2])), TypeError),
    (lambda link: link.write(5), TypeError),
    (lambda link: setattr(link, "mode", 256), ValueError),
], ids=["too long", "past the end", "negative offset", "slice length", "index", "level", "wide items", "int",
        "mode"])
def test_what_does_not_fit_a_frame_is_refused_and_sends_nothing(vif: Simulator, first: str, link: corvane.Link,
                                                                 action: Callable[[corvane.Link], None],
                                                                 error: type[Exception]) -> None:
    with pytest.raises(error):
        action(link)
    assert bytes(link.output) == bytes(512)
    assert link.mode == 0


def test_mode_is_sent_and_kept(vif: Simulator, first: str, link: corvane.Link) -> None:
    for mode in (6, 1, 6):
        link.mode = mode
        assert link.mode == mode
        eventually(lambda: vif.state(first)["mode"] == str(mode), f"mode {mode}")
