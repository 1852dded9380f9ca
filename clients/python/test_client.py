"""The client on its own: decoding, status encoding, freshness. No bridge needed."""

import errno
import select
import socket
import struct
import time
import unittest

from veltra_client import (
    DEFAULT_STATUS,
    BridgeClient,
    FormatError,
    Freshness,
    FreshnessTracker,
    decode_state,
    encode_status,
)

# A datagram the bridge sent on the receiver simulator (frame 11, serial number 123456); the
# same bytes stand in docs/game-protocol.md.
EXAMPLE = bytes.fromhex(
    "0000a040 934f543e 94a6d53d 9e48e43d 0221c843 7a99b83d 00003041 0000803f"
    "0000e040 00000442 002b0147 0000803f 0000803f 00000000 0020f147 0000803f"
    "00000040 00004040")

# Before the first frame: the format's constants around an all-zero record.
ZERO_RECORD = bytes.fromhex("0000a040") + bytes(56) + bytes.fromhex("0000803f0000004000004040")


def with_float(datagram: bytes, offset: int, value: float) -> bytes:
    return datagram[:offset] + struct.pack("<f", value) + datagram[offset + 4:]


class DecodeTest(unittest.TestCase):
    def test_example_datagram(self):
        state = decode_state(EXAMPLE)
        self.assertEqual([round(v, 4) for v in state.values],
                         [0.2073, 0.1043, 0.1115, 400.2579, 0.0901, 11.0])
        self.assertEqual((state.status_code, state.aux_code), (1, 7))
        self.assertEqual((state.signal_a, state.signal_b), (33, 33067))
        self.assertEqual((state.active_a, state.active_b), (True, True))
        self.assertEqual(state.serial_number, 123456)

    def test_zero_record(self):
        state = decode_state(ZERO_RECORD)
        self.assertEqual(state.values, (0.0,) * 6)
        self.assertEqual((state.signal_a, state.signal_b, state.serial_number), (0, 0, 0))
        self.assertEqual((state.active_a, state.active_b), (False, False))

    def test_rejected(self):
        cases = {
            "short": EXAMPLE[:71],
            "long": EXAMPLE + b"\0",
            "empty": b"",
            "other format marker": with_float(EXAMPLE, 0, 6.0),
            "other trailer": with_float(EXAMPLE, 68, 4.0),
            "big-endian": b"".join(EXAMPLE[i:i + 4][::-1] for i in range(0, 72, 4)),
        }
        for name, datagram in cases.items():
            with self.subTest(name), self.assertRaises(FormatError):
                decode_state(datagram)

    def test_same_frame_ignores_flags_and_serial_number(self):
        state = decode_state(EXAMPLE)
        self.assertTrue(state.same_frame(decode_state(with_float(EXAMPLE, 44, 0.0))))
        self.assertTrue(state.same_frame(decode_state(with_float(EXAMPLE, 56, 0.0))))
        self.assertFalse(state.same_frame(decode_state(with_float(EXAMPLE, 40, 33068.0))))
        self.assertFalse(state.same_frame(decode_state(with_float(EXAMPLE, 4, 0.5))))


class StatusTest(unittest.TestCase):
    def test_encoding(self):
        # The bytes the bridge reads as 6.0, 2.0, 0, 0, 0, 3.0: least significant byte first.
        self.assertEqual(encode_status((6.0, 2.0, 0.0, 0.0, 0.0, 3.0)),
                         bytes.fromhex("0000c040 00000040") + bytes(12) + bytes.fromhex("00004040"))
        with self.assertRaises(ValueError):
            encode_status((1.0, 2.0))

    def test_sent_to_the_status_address(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as bridge_side:
            bridge_side.bind(("127.0.0.1", 0))
            bridge_side.settimeout(10)
            with BridgeClient(state_port=0, status_address=bridge_side.getsockname()) as client:
                client.send_status(DEFAULT_STATUS)
                self.assertEqual(bridge_side.recv(100), encode_status(DEFAULT_STATUS))


class FreshnessTest(unittest.TestCase):
    def setUp(self):
        self.tracker = FreshnessTracker(silence_timeout=0.25, repeat_limit=3)
        self.frame = 0

    def arrive(self, at, new_frame=True, active=True):
        if new_frame:
            self.frame += 1
        datagram = with_float(EXAMPLE, 24, float(self.frame))
        for offset in (44, 48):
            datagram = with_float(datagram, offset, 1.0 if active else 0.0)
        self.tracker.update(decode_state(datagram), at)

    def test_nothing_yet_is_silent(self):
        self.assertIs(self.tracker.freshness(0.0), Freshness.SILENT)

    def test_silent_after_the_timeout(self):
        self.arrive(1.0)
        self.assertIs(self.tracker.freshness(1.25), Freshness.FRESH)
        self.assertIs(self.tracker.freshness(1.26), Freshness.SILENT)
        self.arrive(2.0)
        self.assertIs(self.tracker.freshness(2.0), Freshness.FRESH)

    def test_repeated_after_the_limit_and_fresh_again(self):
        self.arrive(0.000)
        for i, at in enumerate((0.005, 0.010)):
            self.arrive(at, new_frame=False)
            self.assertIs(self.tracker.freshness(at), Freshness.FRESH, i)
        self.arrive(0.015, new_frame=False)
        self.assertEqual(self.tracker.repeats, 3)
        self.assertIs(self.tracker.freshness(0.015), Freshness.REPEATED)
        self.arrive(0.020)
        self.assertIs(self.tracker.freshness(0.020), Freshness.FRESH)

    def test_inactive_flags(self):
        self.arrive(0.0, active=False)
        self.assertIs(self.tracker.freshness(0.0), Freshness.INACTIVE)
        # A repeated frame says more than the flags; silence more than both.
        for at in (0.005, 0.010, 0.015):
            self.arrive(at, new_frame=False, active=False)
        self.assertIs(self.tracker.freshness(0.015), Freshness.REPEATED)
        self.assertIs(self.tracker.freshness(1.0), Freshness.SILENT)

    def test_bad_settings(self):
        for timeout, limit in ((0.0, 3), (0.25, 0)):
            with self.subTest(timeout=timeout, limit=limit), self.assertRaises(ValueError):
                FreshnessTracker(timeout, limit)


class ClientTest(unittest.TestCase):
    """The socket side, on ephemeral ports so that it runs beside a bridge."""

    def setUp(self):
        self.now = 100.0
        self.client = BridgeClient(state_port=0, clock=lambda: self.now)
        self.address = self.client._socket.getsockname()
        self.sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def tearDown(self):
        self.client.close()
        self.sender.close()

    def test_poll_takes_the_newest_and_skips_other_datagrams(self):
        self.assertIsNone(self.client.poll())
        for datagram in (ZERO_RECORD, b"noise", EXAMPLE):
            self.sender.sendto(datagram, self.address)
        # poll never waits: wait for the last one to be there first.
        self.assertIsNotNone(self.client.receive(10))
        self.assertEqual(self.client.poll().serial_number, 123456)
        self.assertEqual((self.client.received, self.client.rejected), (2, 1))
        self.assertIs(self.client.freshness(), Freshness.FRESH)
        self.now += 1.0
        self.assertIs(self.client.freshness(), Freshness.SILENT)

    def test_no_datagram_stalls_poll(self):
        # Whatever lands on the port between two state datagrams is counted and passed over.
        others = {
            "empty": b"",
            "short": EXAMPLE[:71],
            "one byte long": EXAMPLE + b"\0",
            "far too long": EXAMPLE * 30,
            "other constants": with_float(EXAMPLE, 0, 6.0),
            "garbage": bytes(range(72)),
        }
        frame = 0
        for name, other in others.items():
            with self.subTest(name):
                rejected = self.client.rejected
                frame += 1
                self.sender.sendto(with_float(EXAMPLE, 24, frame), self.address)
                self.sender.sendto(other, self.address)
                frame += 1
                self.sender.sendto(with_float(EXAMPLE, 24, frame), self.address)
                self.assertEqual(self.poll_until_frame(frame), frame)
                self.assertEqual(self.client.rejected, rejected + 1)
        self.assertEqual(self.client.received, 2 * len(others))

    def test_receive_passes_over_an_empty_datagram(self):
        self.sender.sendto(b"", self.address)
        self.sender.sendto(EXAMPLE, self.address)
        self.assertEqual(self.client.receive(10).serial_number, 123456)
        self.assertEqual(self.client.rejected, 1)

    def poll_until_frame(self, frame):
        """The frame number poll returns once frame has arrived, waiting on the socket (not
        for a set time) for at most 10 s of the real clock."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            state = self.client.poll()
            if state is not None and state.values[5] == frame:
                return frame
            select.select([self.client._socket], [], [], deadline - time.monotonic())
        return None

    def test_receive_times_out(self):
        real = BridgeClient(state_port=0)
        try:
            self.assertIsNone(real.receive(0.05))
        finally:
            real.close()


class ExclusivePortTest(unittest.TestCase):
    """One client per port: a second holder would take the datagrams from the first."""

    def setUp(self):
        self.first = BridgeClient(state_port=0)
        self.port = self.first._socket.getsockname()[1]

    def tearDown(self):
        self.first.close()

    def test_second_client_on_the_port_fails(self):
        with self.assertRaises(OSError) as raised:
            BridgeClient(state_port=self.port).close()
        self.assertEqual(raised.exception.errno, errno.EADDRINUSE)

    def test_a_socket_that_allows_sharing_cannot_join_a_client(self):
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            with self.assertRaises(OSError) as raised:
                other.bind(("127.0.0.1", self.port))
            self.assertEqual(raised.exception.errno, errno.EADDRINUSE)
        finally:
            other.close()

    def test_a_client_cannot_join_a_socket_that_allows_sharing(self):
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            other.bind(("127.0.0.1", 0))
            with self.assertRaises(OSError) as raised:
                BridgeClient(state_port=other.getsockname()[1]).close()
            self.assertEqual(raised.exception.errno, errno.EADDRINUSE)
        finally:
            other.close()


class ExampleTest(unittest.TestCase):
    def test_example_uses_the_client_as_it_is(self):
        import example  # noqa: F401 (its names must still be the client's)
        self.assertTrue(callable(example.main))


if __name__ == "__main__":
    unittest.main()
