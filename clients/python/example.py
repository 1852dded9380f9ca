#!/usr/bin/env python3
"""A minimal game loop on the Veltra bridge: one line a second with the rate, the freshness
and the newest values, and one status datagram a second. Ends after --seconds, or when asked
to end: SIGTERM (what the bridge sends at the end of a run on Linux and macOS), SIGINT
(Ctrl+C) or SIGHUP; on Windows Ctrl+C, Ctrl+Break, or the close request (WM_CLOSE) that the
bridge posts to the game's main thread. At its end it "saves": it prints a line with what the
session held, as a real game would write the patient's training data."""

import argparse
import signal
import sys
import time

from veltra_client import DEFAULT_STATUS, STATE_PORT, BridgeClient, Freshness

FRAME_SECONDS = 1 / 60  # the game's own frame rate
REPORT_SECONDS = 1.0


class EndRequest:
    """Turns the ways a game is asked to end into one flag that the game loop looks at once
    per frame: the handlers only note the request, the loop ends the game in its own time
    (the bridge waits 5 s before it ends the game by force)."""

    def __init__(self):
        self.reason = None
        names = ["SIGTERM", "SIGINT", "SIGHUP", "SIGBREAK"]  # SIGBREAK: Windows' Ctrl+Break
        for name in names:
            number = getattr(signal, name, None)
            if number is not None:
                signal.signal(number, self._noted)
        self._windows_queue = _WindowsThreadQueue() if sys.platform == "win32" else None

    def _noted(self, number, frame):
        self.reason = signal.Signals(number).name

    def asked(self) -> bool:
        if self.reason is None and self._windows_queue and self._windows_queue.close_posted():
            self.reason = "WM_CLOSE"
        return self.reason is not None


class _WindowsThreadQueue:
    """A console program has no window for the bridge's WM_CLOSE; the bridge also posts it to
    the program's main thread (as QProcess::terminate does), where it waits in the thread's
    message queue. Windows gives a thread a queue at its first call into user32, so the queue
    is made at start, before the bridge could post."""

    WM_CLOSE = 0x0010
    PM_REMOVE = 0x0001

    def __init__(self):
        import ctypes
        from ctypes import wintypes
        self._peek = ctypes.WinDLL("user32").PeekMessageW
        self._peek.argtypes = [ctypes.POINTER(wintypes.MSG), wintypes.HWND, wintypes.UINT,
                               wintypes.UINT, wintypes.UINT]
        self._peek.restype = wintypes.BOOL
        self._message = wintypes.MSG()
        self.close_posted()

    def close_posted(self) -> bool:
        # Messages for the thread itself only (hWnd -1): a console program has no window.
        return bool(self._peek(self._message, -1, self.WM_CLOSE, self.WM_CLOSE, self.PM_REMOVE))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=0, help="end after this long (0: never)")
    parser.add_argument("--port", type=int, default=STATE_PORT, help=argparse.SUPPRESS)
    args = parser.parse_args()

    end = EndRequest()
    with BridgeClient(state_port=args.port, silence_timeout=0.25) as bridge:
        started = next_report = time.monotonic()
        counted = 0
        while not end.asked() and (not args.seconds or time.monotonic() - started < args.seconds):
            # A real game renders here; the wait for datagrams stands in for the frame.
            bridge.receive(FRAME_SECONDS)
            bridge.poll()
            now = time.monotonic()
            if now >= next_report:
                state, freshness = bridge.latest, bridge.freshness()
                rate = (bridge.received - counted) / REPORT_SECONDS
                counted = bridge.received
                if state is None or freshness is Freshness.SILENT:
                    print("%3.0f datagrams/s, %s: is the bridge running?" % (rate, freshness.value),
                          flush=True)
                else:
                    print("%3.0f datagrams/s, %s, values %s, signals A %d B %d, serial %d" % (
                        rate, freshness.value, " ".join("%.2f" % v for v in state.values),
                        state.signal_a, state.signal_b, state.serial_number), flush=True)
                bridge.send_status(DEFAULT_STATUS)
                next_report += REPORT_SECONDS
        # The bridge stops sending within about 20 ms of its request: from here on the link
        # goes silent, which is expected now and no fault to show the player.
        print("session saved: %d datagrams, %d rejected, ended %s" % (
            bridge.received, bridge.rejected,
            "on request (%s)" % end.reason if end.reason else "after %g s" % args.seconds),
            flush=True)


if __name__ == "__main__":
    main()
