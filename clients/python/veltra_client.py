"""A game's side of the Veltra bridge's game link, in Python's standard library only.

The bridge sends a 72-byte state datagram to 127.0.0.1:65420 every 5 ms: eighteen
little-endian 32-bit floats carrying the newest frame of the balance-plate receiver. The game
may answer with 24-byte status datagrams (six little-endian floats) to 127.0.0.1:65422.
docs/game-protocol.md describes both byte by byte.

Copy this file into the game. The pieces:

- ``decode_state`` turns one datagram into a ``PlateState`` with named fields;
- ``encode_status`` builds a status datagram;
- ``FreshnessTracker`` tells fresh data from stale, on a clock the caller passes in;
- ``BridgeClient`` owns the socket and ties the three together.

Typical use in a game loop::

    with BridgeClient(silence_timeout=0.25) as bridge:
        while running:
            state = bridge.poll()            # newest datagram, or None
            if bridge.freshness() is Freshness.FRESH:
                move_player(state.values)
            ...
"""

import enum
import errno
import socket
import struct
import time
from dataclasses import dataclass
from typing import Callable, Optional, Sequence, Tuple

HOST = "127.0.0.1"
STATE_PORT = 65420
STATUS_PORT = 65422

STATE_SIZE = 72
STATUS_SIZE = 24

# The constant floats at offsets 0, 60, 64 and 68. The leading one names the layout: a
# datagram with another leading value is of another format and is not decoded.
FORMAT_MARKER = 5.0
TRAILER = (1.0, 2.0, 3.0)

# What the bridge assumes the game has sent before its first status datagram.
DEFAULT_STATUS = (6.0, 0.0, 0.0, 0.0, 0.0, 3.0)
# The one value the bridge acts on: 2.0 at index 1 asks for acquisition (mode 0).
STATE_REQUEST_INDEX = 1
REQUEST_ACQUISITION = 2.0

_STATE = struct.Struct("<18f")
_STATUS = struct.Struct("<6f")
# Offsets 4..43: the six values, the two codes and the two signals, i.e. the receiver's frame.
# The activity flags and the serial number follow; they are the bridge's, not the frame's.
_FRAME_BYTES = slice(4, 44)
# One byte more than a state datagram, so that a longer one shows as too long.
_RECEIVE_SIZE = STATE_SIZE + 1
# Windows reports a datagram longer than the buffer as this error, after taking it off the
# queue (Linux cuts it to the buffer's length).
_TOO_LONG = {errno.EMSGSIZE, getattr(errno, "WSAEMSGSIZE", errno.EMSGSIZE)}


class FormatError(ValueError):
    """A datagram that is not a state datagram of this format."""


@dataclass(frozen=True)
class PlateState:
    """One state datagram, decoded."""

    values: Tuple[float, float, float, float, float, float]
    """The receiver's six measured values, passed through unchanged."""
    status_code: int
    """The receiver's status byte, 0..255; 0 before the first frame."""
    aux_code: int
    """The receiver's auxiliary byte, 0..255."""
    signal_a: int
    """The receiver's first 16-bit signal, 0..65535."""
    signal_b: int
    """The receiver's second 16-bit signal, 0..65535."""
    active_a: bool
    """signal_a changed within the bridge's last 300 cycles (1.5 s)."""
    active_b: bool
    """signal_b changed within the bridge's last 300 cycles."""
    serial_number: int
    """The receiver's serial number; 0 until the bridge has read it."""
    datagram: bytes
    """The 72 bytes as received."""

    def same_frame(self, other: "PlateState") -> bool:
        """Whether both carry the same receiver frame (values, codes and signals bit for bit)."""
        return self.datagram[_FRAME_BYTES] == other.datagram[_FRAME_BYTES]


def decode_state(datagram: bytes) -> PlateState:
    """Decodes a state datagram; raises FormatError for any other length or constants."""
    if len(datagram) != STATE_SIZE:
        raise FormatError("a state datagram has %d bytes, not %d" % (STATE_SIZE, len(datagram)))
    f = _STATE.unpack(datagram)
    if f[0] != FORMAT_MARKER:
        raise FormatError("leading value %r is not the format marker %r" % (f[0], FORMAT_MARKER))
    if f[15:18] != TRAILER:
        raise FormatError("trailing values %r are not %r" % (f[15:18], TRAILER))
    return PlateState(
        values=tuple(f[1:7]),
        status_code=int(f[7]),
        aux_code=int(f[8]),
        signal_a=int(f[9]),
        signal_b=int(f[10]),
        active_a=f[11] != 0.0,
        active_b=f[12] != 0.0,
        serial_number=int(f[14]),
        datagram=bytes(datagram),
    )


def encode_status(values: Sequence[float] = DEFAULT_STATUS) -> bytes:
    """Six floats as a 24-byte status datagram."""
    if len(values) != 6:
        raise ValueError("a status datagram holds 6 values, not %d" % len(values))
    return _STATUS.pack(*values)


class Freshness(enum.Enum):
    """How current the newest state is, from the most to the least trustworthy."""

    FRESH = "fresh"
    """A new frame arrived recently and at least one signal is changing."""
    INACTIVE = "inactive"
    """New frames, but neither signal has changed for 300 cycles (both activity flags 0)."""
    REPEATED = "repeated"
    """Datagrams arrive, but the frame in them has not changed for repeat_limit datagrams:
    the receiver sends nothing (switched off, out of range, unplugged) or is being asked
    its serial number."""
    SILENT = "silent"
    """No datagram for silence_timeout seconds, or none yet: the bridge is not running."""


class FreshnessTracker:
    """Tells fresh data from stale. Pure logic: the caller passes the time in, in seconds of
    one monotonic clock (time.monotonic() in a game)."""

    def __init__(self, silence_timeout: float = 0.25, repeat_limit: int = 20):
        """silence_timeout: seconds without a datagram after which the link counts as silent
        (the bridge sends every 0.005 s). repeat_limit: consecutive datagrams with an
        unchanged frame after which the data counts as repeated (20 datagrams = 0.1 s)."""
        if silence_timeout <= 0 or repeat_limit < 1:
            raise ValueError("silence_timeout must be above 0 and repeat_limit at least 1")
        self.silence_timeout = silence_timeout
        self.repeat_limit = repeat_limit
        self.latest: Optional[PlateState] = None
        self.last_arrival: Optional[float] = None
        self.repeats = 0
        """How many datagrams in a row have repeated the frame before them."""

    def update(self, state: PlateState, now: float) -> None:
        """One datagram has arrived at now."""
        if self.latest is not None and state.same_frame(self.latest):
            self.repeats += 1
        else:
            self.repeats = 0
        self.latest = state
        self.last_arrival = now

    def freshness(self, now: float) -> Freshness:
        if self.last_arrival is None or now - self.last_arrival > self.silence_timeout:
            return Freshness.SILENT
        if self.repeats >= self.repeat_limit:
            return Freshness.REPEATED
        if not self.latest.active_a and not self.latest.active_b:
            return Freshness.INACTIVE
        return Freshness.FRESH


class BridgeClient:
    """The game's socket: receives state datagrams on 127.0.0.1:65420 and sends status
    datagrams to 127.0.0.1:65422. Not thread-safe; use it from one thread (the game loop)."""

    def __init__(
        self,
        state_port: int = STATE_PORT,
        status_address: Tuple[str, int] = (HOST, STATUS_PORT),
        silence_timeout: float = 0.25,
        repeat_limit: int = 20,
        clock: Callable[[], float] = time.monotonic,
    ):
        """Binds 127.0.0.1:state_port for this client alone; raises OSError (errno
        EADDRINUSE, on Windows WSAEADDRINUSE) when another program or client holds it."""
        self.status_address = status_address
        self.clock = clock
        self.tracker = FreshnessTracker(silence_timeout, repeat_limit)
        self.received = 0
        """State datagrams decoded so far."""
        self.rejected = 0
        """Datagrams on the port that were not state datagrams of this format."""
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            # Two holders of one port would not share the datagrams: the newest takes them all
            # and the other goes silent. Windows lets a later socket take over a port unless
            # the first holds it exclusively; elsewhere SO_REUSEADDR, off unless set, is what
            # would let a second socket bind beside this one.
            if hasattr(socket, "SO_EXCLUSIVEADDRUSE"):
                self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_EXCLUSIVEADDRUSE, 1)
            else:
                self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 0)
            self._socket.bind((HOST, state_port))
        except OSError:
            self._socket.close()
            raise

    def receive(self, timeout: float) -> Optional[PlateState]:
        """Waits at most timeout seconds for the next state datagram; None if none came."""
        deadline = self.clock() + timeout
        while True:
            remaining = deadline - self.clock()
            if remaining <= 0:
                return None
            self._socket.settimeout(remaining)
            try:
                state = self._take_one()
            except socket.timeout:
                return None
            if state is not None:
                return state

    def poll(self) -> Optional[PlateState]:
        """Takes every datagram waiting, without blocking; returns the newest, or None when
        none waited. Call it once per game frame."""
        newest = None
        self._socket.setblocking(False)
        try:
            while True:
                try:
                    state = self._take_one()
                except (BlockingIOError, InterruptedError):
                    return newest
                if state is not None:
                    newest = state
        finally:
            self._socket.setblocking(True)

    @property
    def latest(self) -> Optional[PlateState]:
        """The newest state received, however old."""
        return self.tracker.latest

    def freshness(self) -> Freshness:
        return self.tracker.freshness(self.clock())

    def send_status(self, values: Sequence[float] = DEFAULT_STATUS) -> None:
        """Sends one status datagram. Like the bridge's own datagrams it is not acknowledged."""
        self._socket.sendto(encode_status(values), self.status_address)

    def close(self) -> None:
        self._socket.close()

    def __enter__(self) -> "BridgeClient":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _take_one(self) -> Optional[PlateState]:
        """Takes the datagram at the head of the queue, whatever it holds (an empty one too);
        None unless it is a state datagram."""
        try:
            datagram = self._socket.recv(_RECEIVE_SIZE)
        except ConnectionResetError:
            # No datagram was taken: Windows reports the ICMP "port unreachable" of an earlier
            # send_status (the bridge not running) on the next receive.
            return None
        except OSError as error:
            if error.errno not in _TOO_LONG:
                raise
            self.rejected += 1
            return None
        try:
            state = decode_state(datagram)
        except FormatError:
            self.rejected += 1
            return None
        self.received += 1
        self.tracker.update(state, self.clock())
        return state
