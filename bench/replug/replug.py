#!/usr/bin/env python3
"""Replugs a receiver under the running bridge and measures what the game gets.

A receiver stand-in on a pseudo-terminal streams 1000 frames a second behind a stable link (as
a by-id name is); every --replug-ms it is unplugged (the terminal closed, a hang-up for the
bridge) and plugged in again on a new terminal the link then points to. A recorder on the
game's port takes every datagram with its kernel timestamp. Optionally a disk writer
(dd ... conv=fsync) runs throughout. Prints the longest interval, the intervals over the
limit, the replugs, the reconnects the bridge logged and the datagrams of every whole minute.

Run it in a network namespace of its own (unshare -n, or veltra-netns-run), so that the
game's fixed port is free: scripts/bench-replug does.
"""
import argparse
import os
import pty
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty

GAME_PORT = 65420
FRAME_PERIOD_S = 0.001
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def frame(n):
    values = struct.pack("<6f", 0.0, 0.0, 0.0, 0.0, 0.0, float(n % 1000000))
    return b"VE" + values + bytes(8) + bytes([0, 9]) + struct.pack("<HH", n & 0xFFFF, 7) + b"ZZ"


def reply(serial):
    r = bytearray(42)
    r[0:2] = b"F4"
    r[4:18] = b"SN:PLATE" + b"%06d" % serial
    return bytes(r)


class Receiver:
    """The stand-in: 'S' streams, 'P' stops, 'Y' answers with the serial number."""

    def __init__(self, link, serial):
        self.link = link
        self.serial = serial
        self.lock = threading.Lock()
        self.master = self.slave = -1
        self.streaming = False
        self.sent = 0
        self.replugs = 0
        self.plug()

    def plug(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        os.set_blocking(master, False)
        tmp = self.link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(os.ttyname(slave), tmp)
        with self.lock:
            self.master, self.slave = master, slave
            self.streaming = False
        os.replace(tmp, self.link)

    def unplug(self):
        with self.lock:
            os.close(self.master)
            os.close(self.slave)
            self.master = self.slave = -1

    def replug(self):
        self.unplug()
        self.plug()
        self.replugs += 1

    def tick(self):
        with self.lock:
            if self.master < 0:
                return
            try:
                heard = os.read(self.master, 256)
            except (BlockingIOError, OSError):
                heard = b""
            out = b""
            for c in heard:
                if c == ord("S"):
                    self.streaming = True
                elif c == ord("P"):
                    self.streaming = False
                elif c == ord("Y"):
                    out += reply(self.serial)
            if self.streaming:
                self.sent += 1
                out += frame(self.sent)
            if out:
                try:
                    os.write(self.master, out)
                except (BlockingIOError, OSError):
                    pass


def record(sock, stamps, stop):
    sock.settimeout(0.2)
    while not stop.is_set():
        try:
            data, ancillary, _, _ = sock.recvmsg(128, 64)
        except socket.timeout:
            continue
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                sec, nsec = struct.unpack("qq", payload[:16])
                stamps.append(sec * 1_000_000_000 + nsec)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--veltra", required=True)
    p.add_argument("--seconds", type=float, default=42.0)
    p.add_argument("--replug-ms", type=int, default=420)
    p.add_argument("--settle-s", type=float, default=5.0, help="before the first replug")
    p.add_argument("--limit-ms", type=float, default=25.0)
    p.add_argument("--dd", metavar="FILE", help="write the disk hard (dd conv=fsync) to FILE")
    p.add_argument("--realtime", action="store_true", help="let the bridge ask for real time")
    a = p.parse_args()

    work = tempfile.mkdtemp(prefix="veltra-replug-")
    link = os.path.join(work, "usb-receiver")
    receiver = Receiver(link, 123456)

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sock.bind(("127.0.0.1", GAME_PORT))
    stamps = []
    stop = threading.Event()
    recorder = threading.Thread(target=record, args=(sock, stamps, stop), daemon=True)
    recorder.start()

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env["PATH"] = "/usr/bin:/bin"  # no game: the bridge feeds the port all the same
    if not a.realtime:
        env["VELTRA_NO_REALTIME"] = "1"
    log_path = os.path.join(work, "veltra.log")
    log = open(log_path, "wb")
    bridge = subprocess.Popen([a.veltra, "--port", link], env=env, stdout=log,
                              stderr=subprocess.STDOUT)

    dd = None
    start = time.monotonic()
    next_frame = start
    next_replug = start + a.settle_s
    end = start + a.settle_s + a.seconds
    measure_from_ns = None
    while time.monotonic() < end and bridge.poll() is None:
        now = time.monotonic()
        if measure_from_ns is None and now >= start + a.settle_s:
            measure_from_ns = time.clock_gettime_ns(time.CLOCK_REALTIME)
            if a.dd:
                dd = subprocess.Popen(
                    ["sh", "-c", "while :; do dd if=/dev/zero of='%s' bs=1M count=2000 "
                     "conv=fsync 2>/dev/null; done" % a.dd])
        if now >= next_replug:
            receiver.replug()
            next_replug += a.replug_ms / 1000.0
        receiver.tick()
        next_frame += FRAME_PERIOD_S
        delay = next_frame - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        else:
            next_frame = time.monotonic()
    if dd:
        dd.terminate()
        dd.wait()
        subprocess.run(["sh", "-c", "pkill -P %d; true" % dd.pid])
        if os.path.exists(a.dd):
            os.unlink(a.dd)
    alive = bridge.poll() is None
    bridge.terminate()
    bridge.wait(timeout=30)
    stop.set()
    recorder.join()
    log.close()

    measured = [s for s in stamps if measure_from_ns and s >= measure_from_ns]
    intervals = [(b - a_) / 1e6 for a_, b in zip(measured, measured[1:])]
    over = [i for i in intervals if i > a.limit_ms]
    text = open(log_path, errors="replace").read()
    minutes = []
    if measured:
        t0 = measured[0]
        counts = {}
        for s in measured:
            counts[(s - t0) // 60_000_000_000] = counts.get((s - t0) // 60_000_000_000, 0) + 1
        whole = int((measured[-1] - t0) // 60_000_000_000)
        minutes = [counts.get(m, 0) for m in range(whole)]
    print("bridge alive to the end: %s" % ("yes" if alive else "no"))
    print("replugs: %d" % receiver.replugs)
    print("reconnects logged: %d" % text.count("receiver reconnected"))
    print("datagrams: %d" % len(measured))
    if intervals:
        print("longest interval: %.1f ms" % max(intervals))
        srt = sorted(intervals)
        print("p99 interval: %.1f ms" % srt[int(0.99 * (len(srt) - 1))])
    print("intervals over %.0f ms: %d %s" % (a.limit_ms, len(over),
                                             " ".join("%.1f" % i for i in over[:20])))
    if minutes:
        print("datagrams per whole minute: min %d max %d (%s)" % (
            min(minutes), max(minutes), " ".join(str(m) for m in minutes)))
    print("log: %s" % log_path)
    return 0 if alive and intervals and not over else 1


if __name__ == "__main__":
    sys.exit(main())
