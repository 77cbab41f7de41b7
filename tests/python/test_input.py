"""Input: the notification as a callback on the driver's thread, and as an iterator."""

from __future__ import annotations

import threading

import pytest

import corvane
from conftest import EVENT_TIMEOUT, Simulator

FRAME = bytes((index * 7) & 0xFF for index in range(512))


def test_the_callback_gets_the_input_frame_on_the_drivers_thread(vif: Simulator, first: str,
                                                                 link: corvane.Link) -> None:
    seen: list[bytes] = []
    threads: set[int] = set()
    arrived = threading.Event()

    def on_input(frame: bytes) -> None:
        seen.append(frame)
        threads.add(threading.get_ident())
        if frame == FRAME:
            arrived.set()

    link.on_input = on_input
    vif.input(first, FRAME)
    assert arrived.wait(EVENT_TIMEOUT)
    assert seen[-1] == FRAME
    assert threading.get_ident() not in threads
    assert bytes(link.input) == FRAME
    assert link.input[1:3] == FRAME[1:3]
    with pytest.raises(AttributeError):
        link.input = bytes(512)  # type: ignore[misc]
    copy = bytearray(512)
    assert link.input.readinto(copy) == 512 and copy == FRAME
    assert link.input.readinto(memoryview(copy)[:8], 504) == 8 and copy[:8] == FRAME[504:]


def test_the_callback_may_only_read_and_write_frames(vif: Simulator, first: str, link: corvane.Link) -> None:
    errors: list[BaseException] = []
    written: list[bytes] = []
    done = threading.Event()

    def on_input(frame: bytes) -> None:
        for call in (lambda: setattr(link, "mode", 5), lambda: link.state, corvane.interfaces, link.close):
            try:
                call()
            except RuntimeError as error:
                errors.append(error)
        # Frames may be read and written from it.
        link.write(frame[:4])
        written.append(frame[:4])
        done.set()

    link.on_input = on_input
    vif.input(first, FRAME)
    assert done.wait(EVENT_TIMEOUT)
    assert len(errors) == 4 and all("driver's thread" in str(error) for error in errors)
    assert link.mode == 0 and link.state is corvane.LinkState.OPEN
    assert link.output[0:4] == written[0]


def test_the_iterator_gives_each_frame_on_the_calling_thread(vif: Simulator, first: str, link: corvane.Link) -> None:
    frames = link.inputs(timeout=EVENT_TIMEOUT)
    # The blocks of a frame may come in more than one notification: each
    # frame is awaited until it is whole.
    for expected in (bytes([1]) + bytes(511), FRAME):
        vif.input(first, expected)
        if expected not in frames:
            pytest.fail(f"no input frame {expected[:4].hex()}... within {EVENT_TIMEOUT} s")


def test_the_iterator_ends_when_input_stays_still(link: corvane.Link) -> None:
    assert list(link.inputs(timeout=0.2)) == []


def test_the_iterator_ends_when_the_link_closes(link: corvane.Link) -> None:
    frames = link.inputs(timeout=EVENT_TIMEOUT)
    closer = threading.Thread(target=link.close)
    closer.start()
    assert list(frames) == []
    closer.join()
    assert link.closed


def test_a_link_without_input_has_neither_input_nor_inputs(second: str) -> None:
    with corvane.open(second, input=False) as link:
        assert link.input is None
        with pytest.raises(ValueError, match="without input"):
            link.inputs()
