"""The client against the real bridge on the receiver simulator.

This module is the game: clients/testing/with_bridge.py starts the simulator and the bridge,
and the bridge starts this test as "VeltraS". Run on its own it is skipped.
"""

import math
import os
import signal
import time
import unittest

from veltra_client import REQUEST_ACQUISITION, BridgeClient, Freshness

BRIDGE_PID = int(os.environ.get("VELTRA_BRIDGE_PID", "0"))
SERIAL_NUMBER = 123456
FRAMES_TO_CHECK = 400
STEP_TIMEOUT_S = 20
SILENCE_TIMEOUT_S = 0.25
REPEAT_LIMIT = 20
# The bridge's activity windows hold 300 cycles: the flags fall at the 299th repeat.
WINDOW_CYCLES = 300
STATUS_DATAGRAMS = 5
STATUS_SOCKET = "0100007F:FF8E"  # 127.0.0.1:65422 as /proc/net/udp spells it


def simulator_frame(n):
    """What the simulator puts in frame n (tools/receiversim/simframes.cpp)."""
    def sway(amplitude, period):
        return amplitude * math.sin(2 * math.pi * n / period)

    def lround(x):
        return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)

    values = (sway(12, 4000), sway(8, 5300), sway(5, 3100), 400 + sway(25, 6700), sway(3, 2300),
              float(n))
    return values, 1, 7, (3 * n) % 65536, 32768 + lround(sway(16000, 3700))


def bridge_status_socket(pid):
    """(receive queue in bytes, drops) of the bridge's socket on 127.0.0.1:65422, or None when
    the bridge holds no such socket."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open("/proc/net/udp") as table:
        for row in table.readlines()[1:]:
            f = row.split()
            if f[1] == STATUS_SOCKET and f[9] in inodes:
                return int(f[4].split(":")[1], 16), int(f[12])
    return None


@unittest.skipUnless(BRIDGE_PID, "runs as the bridge's game (clients/testing/with_bridge.py)")
class BridgeSessionTest(unittest.TestCase):
    def test_session(self):
        with BridgeClient(silence_timeout=SILENCE_TIMEOUT_S, repeat_limit=REPEAT_LIMIT) as client:
            self.client = client
            self.check_stream()
            self.check_status_reaches_bridge()
            self.check_stale_while_receiver_silent()

    def next_state(self, deadline, waiting_for):
        state = self.client.receive(max(0.0, deadline - time.monotonic()))
        self.assertIsNotNone(state, "no datagram while waiting for " + waiting_for)
        return state

    def check_matches_simulator(self, state):
        n = state.values[5]
        if n == 0:
            # Before the first frame: an all-zero record.
            self.assertEqual(state.values, (0.0,) * 6)
            self.assertEqual((state.status_code, state.signal_a, state.serial_number), (0, 0, 0))
            return
        self.assertEqual(n, int(n))
        values, status, aux, signal_a, signal_b = simulator_frame(int(n))
        for got, expected in zip(state.values, values):
            self.assertAlmostEqual(got, expected, delta=1e-4 * max(1.0, abs(expected)))
        self.assertEqual((state.status_code, state.aux_code), (status, aux))
        self.assertEqual((state.signal_a, state.signal_b), (signal_a, signal_b))
        self.assertIn(state.serial_number, (0, SERIAL_NUMBER))

    def check_stream(self):
        deadline = time.monotonic() + STEP_TIMEOUT_S
        checked, repeats, first_at, previous = 0, 0, None, None
        while checked < FRAMES_TO_CHECK:
            state = self.next_state(deadline, "%d fresh frames with the serial number (%d so far)"
                                    % (FRAMES_TO_CHECK, checked))
            self.check_matches_simulator(state)
            if state.serial_number == SERIAL_NUMBER and state.values[5] > 0:
                # A busy machine may hold the simulator up for a cycle: counted, not failed.
                repeats += previous is not None and state.same_frame(previous)
                if first_at is None:
                    first_at = time.monotonic()
                checked += 1
            previous = state
        rate = (checked - 1) / (time.monotonic() - first_at)
        print("stream: %d datagrams matched the simulator, %.0f datagrams/s, %d repeated frames"
              " (figures)" % (checked, rate, repeats), flush=True)
        self.assertIs(self.client.freshness(), Freshness.FRESH)

    def status_socket(self):
        found = bridge_status_socket(BRIDGE_PID)
        self.assertIsNotNone(found, "the bridge holds no 127.0.0.1:65422")
        return found

    def check_status_reaches_bridge(self):
        self.status_socket()
        os.kill(BRIDGE_PID, signal.SIGSTOP)
        try:
            # A stopped bridge sends nothing: the client calls the link silent.
            deadline = time.monotonic() + STEP_TIMEOUT_S
            while self.client.freshness() is not Freshness.SILENT:
                self.assertLess(time.monotonic(), deadline, "never silent while the bridge stops")
                self.client.receive(SILENCE_TIMEOUT_S / 5)
            for _ in range(STATUS_DATAGRAMS):
                self.client.send_status((6.0, REQUEST_ACQUISITION, 0.0, 0.0, 0.0, 3.0))
            queued, drops = self.status_socket()
            self.assertGreater(queued, 0, "the status datagrams are not in the bridge's socket")
        finally:
            os.kill(BRIDGE_PID, signal.SIGCONT)
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while self.status_socket()[0] > 0:
            self.assertLess(time.monotonic(), deadline, "the bridge never read its status socket")
            self.client.receive(0.01)
        self.assertEqual(self.status_socket()[1], drops, "status datagrams dropped")
        while self.client.freshness() is not Freshness.FRESH:
            self.next_state(deadline, "fresh data once the bridge runs again")
        print("status: %d datagrams queued (%d bytes) in the bridge's socket and taken by it"
              % (STATUS_DATAGRAMS, queued), flush=True)

    def check_stale_while_receiver_silent(self):
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while self.client.freshness() is not Freshness.REPEATED:
            self.next_state(deadline, "the simulator's silence (a repeated frame)")
        silent_since = time.monotonic()
        frozen = self.client.latest
        while True:
            state = self.next_state(deadline, "both activity flags to fall")
            self.assertTrue(state.same_frame(frozen), "a new frame while the simulator is silent")
            self.assertEqual(state.serial_number, SERIAL_NUMBER)
            if not state.active_a and not state.active_b:
                break
        repeats = self.client.tracker.repeats
        print("silence: repeated after %d datagrams, flags 0 after %d repeats, %.2f s (figures)"
              % (REPEAT_LIMIT, repeats, time.monotonic() - silent_since + REPEAT_LIMIT * 0.005),
              flush=True)
        self.assertLessEqual(abs(repeats - (WINDOW_CYCLES - 1)), 5)
        self.assertIs(self.client.freshness(), Freshness.REPEATED)

        while self.client.freshness() is not Freshness.FRESH:
            self.next_state(deadline, "fresh frames after the silence")
        state = self.client.latest
        self.assertGreater(state.values[5], frozen.values[5])
        self.assertTrue(state.active_a or state.active_b)
        self.check_matches_simulator(state)


if __name__ == "__main__":
    unittest.main()
