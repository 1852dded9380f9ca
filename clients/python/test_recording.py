"""The recording reader against a recording the bridge's own code wrote: a simulated session
(VELTRA_RECORDING_SAMPLE names the program that writes one), checked against the simulated
receiver's documented frame formula."""

import math
import os
import struct
import subprocess
import tempfile
import unittest

from veltra_recording import (
    COMMAND_BYTES, GAME_STATUS, OPENED, FormatError, frames, parse_recording, read_recording)


def formula(n):
    """docs/game-protocol.md: frame n of the simulated receiver, each value rounded to float."""
    def sway(amplitude, period):
        return amplitude * math.sin(2 * math.pi * n / period)

    def f32(x):
        return struct.unpack("<f", struct.pack("<f", x))[0]

    values = (f32(sway(12, 4000)), f32(sway(8, 5300)), f32(sway(5, 3100)),
              f32(400 + sway(25, 6700)), f32(sway(3, 2300)), f32(float(n)))
    return values, 1, 7, (3 * n) % 65536, 32768 + round(sway(16000, 3700))


@unittest.skipUnless(os.environ.get("VELTRA_RECORDING_SAMPLE"), "VELTRA_RECORDING_SAMPLE unset")
class RecordingReaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.dir.name, "session.rec")
        subprocess.run([os.environ["VELTRA_RECORDING_SAMPLE"], cls.path, "12", "10"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(cls.path, "rb") as f:
            cls.data = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_header_and_records(self):
        rec = read_recording(self.path)
        self.assertTrue(rec.complete)
        self.assertEqual(rec.port_name, "simulated")
        self.assertEqual(rec.bridge_version, "0.1.0")
        self.assertEqual(rec.records[0].type, OPENED)
        self.assertEqual(rec.records[1].type, COMMAND_BYTES)
        self.assertEqual(rec.records[1].payload, b"S")
        self.assertGreater(sum(r.type == GAME_STATUS for r in rec.records), 30)
        times = [r.time_us for r in rec.records]
        self.assertEqual(times, sorted(times))

    def test_frames_follow_the_formula(self):
        rows = list(frames(read_recording(self.path)))
        self.assertGreater(len(rows), 4000)
        previous = 0
        for row in rows:
            n = int(row.values[5])
            self.assertGreater(n, previous)
            previous = n
            values, status, aux, sig_a, sig_b = formula(n)
            self.assertEqual(row.values, values)
            self.assertEqual((row.status_code, row.aux_code, row.signal_a, row.signal_b),
                             (status, aux, sig_a, sig_b))
        # The reply comes before the first frame after the exchange, and stays.
        self.assertEqual(rows[0].serial_number, 0)
        self.assertEqual(rows[-1].serial_number, 123456)

    def test_cut_recording_reads_up_to_its_last_whole_block(self):
        whole = parse_recording(self.data)
        cut = parse_recording(self.data[:len(self.data) - 10])
        self.assertFalse(cut.complete)
        self.assertIsNotNone(cut.stopped_at_byte)
        self.assertLess(len(cut.records), len(whole.records))
        self.assertEqual(cut.records, whole.records[:len(cut.records)])

    def test_flipped_bit_stops_at_its_block(self):
        damaged = bytearray(self.data)
        damaged[-100] ^= 0x04
        rec = parse_recording(bytes(damaged))
        self.assertFalse(rec.complete)
        self.assertEqual(rec.damage, "a block's checksum does not match")

    def test_no_recording_is_refused(self):
        for data in (b"", b"time,value\n1,2\n", self.data[:12]):
            with self.assertRaises(FormatError):
                parse_recording(data)


if __name__ == "__main__":
    unittest.main()
