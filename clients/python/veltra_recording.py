"""Reads the Veltra bridge's session recordings (``--record``), in Python's standard library only.

docs/recording.md describes the format. A recording holds every read of the receiver's bytes,
every command the bridge sent, the game's status datagrams and the device's opens, clears and
losses, each with its time in microseconds since the recording started.

Typical use in an analysis script::

    rec = read_recording("session.rec")
    print(rec.port_name, rec.started_at_ms, "complete" if rec.complete else rec.damage)
    for frame in frames(rec):
        print(frame.time_ms, frame.values[0], frame.serial_number)

A damaged or cut recording reads up to its first damaged block; ``complete`` is then False and
``stopped_at_byte`` and ``damage`` say where and why. A file that is no recording raises
``FormatError``.
"""

import itertools
import struct
import zlib
from dataclasses import dataclass, field
from typing import Iterator, List, Optional, Tuple

MAGIC = b"VELREC\r\n"
FORMAT_VERSION = 1
FIXED_HEADER_SIZE = 20
BLOCK_MAGIC = b"VBLK"
BLOCK_HEADER_SIZE = 20
MAX_BLOCK_RAW_SIZE = 1 << 20
MAX_BLOCK_STORED_SIZE = MAX_BLOCK_RAW_SIZE + MAX_BLOCK_RAW_SIZE // 8 + 64
RECORD_HEADER_SIZE = 11
PREDICTION_STRIDE = 42
FRAME_SIZE = 42

RECEIVER_BYTES = 1
COMMAND_BYTES = 2
GAME_STATUS = 3
OPENED = 4
OPEN_FAILED = 5
CLOSED = 6
LOST = 7
CLEARED = 8
SERIAL_NUMBER = 9
GAP = 10

RECORD_NAMES = {
    RECEIVER_BYTES: "receiver bytes", COMMAND_BYTES: "command bytes",
    GAME_STATUS: "game status", OPENED: "opened", OPEN_FAILED: "open failed",
    CLOSED: "closed", LOST: "lost", CLEARED: "cleared", SERIAL_NUMBER: "serial number",
    GAP: "gap",
}


class FormatError(ValueError):
    """The file is no Veltra recording, or one of a format this reader does not know."""


@dataclass(frozen=True)
class Record:
    type: int
    time_us: int
    payload: bytes


@dataclass
class Recording:
    format_version: int
    started_at_ms: int
    bridge_version: str
    port_name: str
    records: List[Record] = field(default_factory=list)
    complete: bool = True
    stopped_at_byte: Optional[int] = None
    damage: Optional[str] = None


@dataclass(frozen=True)
class Frame:
    time_ms: float
    values: Tuple[float, float, float, float, float, float]
    status_code: int
    aux_code: int
    signal_a: int
    signal_b: int
    serial_number: int


def _text(data: bytes, at: int, end: int) -> Tuple[str, int]:
    if at + 2 > end:
        raise FormatError("not a Veltra recording (its header is cut short or damaged)")
    (size,) = struct.unpack_from("<H", data, at)
    if at + 2 + size > end:
        raise FormatError("not a Veltra recording (its header is cut short or damaged)")
    return data[at + 2:at + 2 + size].decode("utf-8", "replace"), at + 2 + size


def _receiver_stream(residues: bytes) -> bytes:
    """Undoes the prediction: the residues are the stream's second difference one frame
    apart, lane by lane, so each lane is the running sum of the running sum."""
    n = len(residues)
    out = bytearray(n)
    at = 0
    for lane in range(PREDICTION_STRIDE):
        count = len(range(lane, n, PREDICTION_STRIDE))
        sums = itertools.accumulate(itertools.accumulate(residues[at:at + count]))
        out[lane::PREDICTION_STRIDE] = bytes(v & 0xFF for v in sums)
        at += count
    return bytes(out)


def _block_records(plain: bytes, stream_size: int) -> List[Tuple[int, int, bytes]]:
    skeleton_size = len(plain) - stream_size
    if skeleton_size < 0:
        raise ValueError("a block's sizes are out of range")
    stream = _receiver_stream(plain[skeleton_size:])
    records = []
    at = taken = 0
    while at < skeleton_size:
        if at + RECORD_HEADER_SIZE > skeleton_size:
            raise ValueError("a record is cut short")
        kind, time_us, size = struct.unpack_from("<BqH", plain, at)
        at += RECORD_HEADER_SIZE
        if kind == RECEIVER_BYTES:
            if taken + size > stream_size:
                raise ValueError("a block does not split into whole records")
            payload = stream[taken:taken + size]
            taken += size
        else:
            if at + size > skeleton_size:
                raise ValueError("a block does not split into whole records")
            payload = plain[at:at + size]
            at += size
        if kind not in RECORD_NAMES:
            raise ValueError(f"a record of unknown type {kind}")
        records.append((kind, time_us, payload))
    if taken != stream_size:
        raise ValueError("a block does not split into whole records")
    return records


def parse_recording(data: bytes) -> Recording:
    if len(data) < FIXED_HEADER_SIZE or data[:8] != MAGIC:
        raise FormatError("not a Veltra recording (no recording header)")
    version, header_size, started = struct.unpack_from("<HHq", data, 8)
    if version != FORMAT_VERSION:
        raise FormatError(f"recording format {version} is not known to this reader")
    if header_size > len(data):
        raise FormatError("not a Veltra recording (its header is cut short or damaged)")
    bridge_version, at = _text(data, FIXED_HEADER_SIZE, header_size)
    port_name, _ = _text(data, at, header_size)
    rec = Recording(version, started, bridge_version, port_name)

    at = header_size
    last_time = 0
    while at < len(data):
        try:
            if len(data) - at < BLOCK_HEADER_SIZE:
                raise ValueError("the last block is cut short")
            magic, raw_size, stored_size, crc, stream_size = struct.unpack_from(
                "<4sIIII", data, at)
            if magic != BLOCK_MAGIC:
                raise ValueError("no block starts here")
            if not (0 < raw_size <= MAX_BLOCK_RAW_SIZE and 0 < stored_size
                    <= MAX_BLOCK_STORED_SIZE and stream_size <= raw_size):
                raise ValueError("a block's sizes are out of range")
            stored = data[at + BLOCK_HEADER_SIZE:at + BLOCK_HEADER_SIZE + stored_size]
            if len(stored) < stored_size:
                raise ValueError("the last block is cut short")
            if zlib.crc32(stored) != crc:
                raise ValueError("a block's checksum does not match")
            try:
                plain = zlib.decompress(stored)
            except zlib.error:
                raise ValueError("a block does not decompress") from None
            if len(plain) != raw_size:
                raise ValueError("a block does not decompress")
            block = _block_records(plain, stream_size)
            for _, time_us, _ in block:
                if time_us < last_time:
                    raise ValueError("a record's time goes backwards")
                last_time = time_us
        except ValueError as damage:
            rec.complete = False
            rec.stopped_at_byte = at
            rec.damage = str(damage)
            break
        rec.records.extend(Record(*r) for r in block)
        at += BLOCK_HEADER_SIZE + stored_size
    return rec


def read_recording(path) -> Recording:
    with open(path, "rb") as f:
        return parse_recording(f.read())


def _serial_in_reply(reply: bytes) -> Optional[int]:
    if reply[:2] != b"F4" or not all(0x30 <= c <= 0x39 for c in reply[12:18]):
        return None
    return int(reply[12:18])


def frames(rec: Recording) -> Iterator[Frame]:
    """Every whole frame in the receiver's bytes, with the time of the read that completed it
    and the serial number known then; the stream is taken up afresh after every open, clear
    and loss, as docs/recording.md says of the bridge's own export."""
    stream = b""
    serial = 0
    for r in rec.records:
        if r.type in (OPENED, CLEARED, LOST, CLOSED):
            stream = b""
            continue
        if r.type == SERIAL_NUMBER:
            (serial,) = struct.unpack("<i", r.payload)
            continue
        if r.type != RECEIVER_BYTES:
            continue
        stream += r.payload
        at = 0
        while at + FRAME_SIZE <= len(stream):
            chunk = stream[at:at + FRAME_SIZE]
            if chunk[:2] == b"VE" and chunk[40:42] == b"ZZ":
                values = struct.unpack_from("<6f", chunk, 2)
                status, aux, sig_a, sig_b = struct.unpack_from("<BBHH", chunk, 34)
                yield Frame(r.time_us / 1000.0, values, status, aux, sig_a, sig_b, serial)
                at += FRAME_SIZE
                continue
            number = _serial_in_reply(chunk)
            if number is not None:
                serial = number
                at += FRAME_SIZE
                continue
            at += 1
        stream = stream[at:]
