"""An interface unplugged while its link is open: what Python sees."""

from __future__ import annotations

import pytest

import corvane
from conftest import EVENT_TIMEOUT, Simulator, eventually


def test_unplugging_turns_the_link_lost_until_it_is_closed(vif: Simulator, first: str,
                                                           link: corvane.Link) -> None:
    frames = link.inputs(timeout=EVENT_TIMEOUT)
    vif.unplug(first)
    with pytest.raises(corvane.LinkLostError) as lost:
        next(frames)
    assert lost.value.filename == first
    assert link.state is corvane.LinkState.LOST
    assert not link.closed
    # A link that is lost already says so at once.
    with pytest.raises(corvane.LinkLostError):
        link.inputs(timeout=EVENT_TIMEOUT)
    # Writes go on into the frame; the link stays lost until it is closed.
    link.output[0:3] = b"\xff\x80\x00"
    assert link.output[0:3] == b"\xff\x80\x00"
    link.close()
    assert link.state is corvane.LinkState.NOT_OPEN
    # Plugged back, the interface opens anew.
    vif.plug(first)
    with corvane.open(first) as again:
        again.output[0:3] = b"\x01\x02\x03"
        eventually(lambda: vif.frame(first)[:3] == b"\x01\x02\x03", "the frame of the link opened anew")
