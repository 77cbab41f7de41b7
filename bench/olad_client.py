#!/usr/bin/python3
# An OLA client for bridge_latency --olad: registers for universes of the
# olad that listens on 127.0.0.1:9010 and prints, for a frame it is given,
# the CLOCK_MONOTONIC time it arrived (ns), the frame's first slot and its
# universe. "ready" once registered. Given N universes (consecutive), it
# prints a frame of universe U only when the frame's count (slots 0 and 1:
# (count % 255 + 1, count / 255)) modulo N is U's place among them: each
# frame samples one universe, in turn. Runs inside the benchmark's network
# namespace.
# Usage: olad_client.py UNIVERSE...
import sys
import time

from ola.ClientWrapper import ClientWrapper


def main():
    universes = [int(u) for u in sys.argv[1:]]
    wrapper = ClientWrapper()
    registered_count = [0]

    def frame_of(universe, place):
        def frame(data):
            if len(data) < 2:
                return
            count = data[0] - 1 + 255 * data[1]
            if len(universes) == 1 or count % len(universes) == place:
                sys.stdout.write("%d %d %d\n" % (time.clock_gettime_ns(time.CLOCK_MONOTONIC), data[0], universe))
                sys.stdout.flush()
        return frame

    def registered(status):
        if not status.Succeeded():
            print("refused: " + status.message, flush=True)
            return
        registered_count[0] += 1
        if registered_count[0] == len(universes):
            print("ready", flush=True)

    for place, universe in enumerate(universes):
        wrapper.Client().RegisterUniverse(universe, wrapper.Client().REGISTER, frame_of(universe, place), registered)
    wrapper.Run()


main()
