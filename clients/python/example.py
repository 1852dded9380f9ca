#!/usr/bin/env python3
"""A minimal game loop on the Veltra bridge: one line a second with the rate, the freshness
and the newest values, and one status datagram a second. Ends after --seconds or on Ctrl+C."""

import argparse
import time

from veltra_client import DEFAULT_STATUS, BridgeClient, Freshness

FRAME_SECONDS = 1 / 60  # the game's own frame rate
REPORT_SECONDS = 1.0


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=0, help="end after this long (0: never)")
    args = parser.parse_args()

    with BridgeClient(silence_timeout=0.25) as bridge:
        started = next_report = time.monotonic()
        counted = 0
        try:
            while not args.seconds or time.monotonic() - started < args.seconds:
                # A real game renders here; the wait for datagrams stands in for the frame.
                bridge.receive(FRAME_SECONDS)
                bridge.poll()
                now = time.monotonic()
                if now >= next_report:
                    state, freshness = bridge.latest, bridge.freshness()
                    rate = (bridge.received - counted) / REPORT_SECONDS
                    counted = bridge.received
                    if state is None or freshness is Freshness.SILENT:
                        print("%3.0f datagrams/s, %s: is the bridge running?" % (rate, freshness.value))
                    else:
                        print("%3.0f datagrams/s, %s, values %s, signals A %d B %d, serial %d" % (
                            rate, freshness.value, " ".join("%.2f" % v for v in state.values),
                            state.signal_a, state.signal_b, state.serial_number), flush=True)
                    bridge.send_status(DEFAULT_STATUS)
                    next_report += REPORT_SECONDS
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
