#!/usr/bin/python3
# An OLA client for bridge_latency --olad: registers for one universe of the
# olad that listens on 127.0.0.1:9010 and prints, for every frame it is
# given, the CLOCK_MONOTONIC time it arrived (ns) and the frame's first slot.
# "ready" once registered. Runs inside the benchmark's network namespace.
# Usage: olad_client.py UNIVERSE
import sys
import time

from ola.ClientWrapper import ClientWrapper


def main():
    universe = int(sys.argv[1])
    wrapper = ClientWrapper()

    def frame(data):
        if len(data) > 0:
            sys.stdout.write("%d %d\n" % (time.clock_gettime_ns(time.CLOCK_MONOTONIC), data[0]))
            sys.stdout.flush()

    def registered(status):
        print("ready" if status.Succeeded() else "refused: " + status.message, flush=True)

    wrapper.Client().RegisterUniverse(universe, wrapper.Client().REGISTER, frame, registered)
    wrapper.Run()


main()
