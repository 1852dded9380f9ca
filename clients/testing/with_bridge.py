#!/usr/bin/env python3
"""Runs a client test as the bridge's game, the way a real game runs.

Starts the receiver simulator on a pseudo-terminal (serial number 123456, silent for a while
once it has streamed for --silent-after seconds), then the bridge on that port with a PATH on
which "VeltraS" is a script that runs COMMAND. The game, that is the client test, gets the
bridge's pid in VELTRA_BRIDGE_PID. When the game ends, the bridge must end by itself.

Exits 0 when the game exited 0, the simulator went silent and resumed, and the bridge ended
by itself after the game, with exit code 0; prints the bridge's output (its diagnostics and the game's forwarded output).
Everything it started is ended by pid.

With --end-on-line TEXT the bridge ends the run instead: once a line of its output (where the
game's own output goes too) holds TEXT, the bridge gets SIGTERM, as from a desktop's log-out,
and asks the game to end. Then the game must have ended with 0 before the bridge's grace ran
out, the bridge with 0, and a line after the request must hold the --expect-line text.

    with_bridge.py --bridge build/bin/veltra --simulator build/bin/veltra-receiver-sim \
        -- python3 -m unittest -v test_bridge
"""

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SERIAL_NUMBER = "123456"
PORT_LINE_TIMEOUT_S = 10
STOP_TIMEOUT_S = 10


class Lines:
    """Reads a pipe line by line in a thread; others wait for a line with a time-out."""

    def __init__(self, stream, echo_prefix=None):
        self.lines = []
        self.times = []
        self.condition = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream, echo_prefix), daemon=True)
        self.thread.start()

    def _read(self, stream, echo_prefix):
        for raw in stream:
            line = raw.decode(errors="replace").rstrip("\n")
            if echo_prefix is not None:
                print(echo_prefix + line, flush=True)
            with self.condition:
                self.lines.append(line)
                self.times.append(time.monotonic())
                self.condition.notify_all()

    def wait_for(self, predicate, timeout):
        """The first line that satisfies predicate, waiting up to timeout seconds, or None."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self.condition.wait(remaining)


def end_process(process, name):
    """SIGTERM, then SIGKILL after a bounded wait; by pid only."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(STOP_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        print("with_bridge: %s did not end on SIGTERM; killing it" % name, flush=True)
        process.kill()
        process.wait()


def write_game(directory, command, exit_file):
    """The VeltraS the bridge finds on PATH: runs the command, records its exit code."""
    game = os.path.join(directory, "VeltraS")
    with open(game, "w") as script:
        script.write("#!/bin/sh\n")
        script.write("# The game: the client test, told which process the bridge is.\n")
        script.write("VELTRA_BRIDGE_PID=$PPID\nexport VELTRA_BRIDGE_PID\n")
        script.write("# The end request goes to the whole group: the script outlives it to\n"
                     "# record how the game ended (a trapped signal is the default again in\n"
                     "# the game).\n")
        script.write("trap : TERM INT HUP\n")
        script.write("cd %s || exit 100\n" % shlex.quote(os.getcwd()))
        script.write(" ".join(shlex.quote(word) for word in command) + "\n")
        script.write("echo $? > %s\n" % shlex.quote(exit_file))
    os.chmod(game, 0o755)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--silent-after", default="8", help="seconds of streaming before the "
                        "simulator goes silent (default 8)")
    parser.add_argument("--silent-for", default="4", help="seconds of silence (default 4)")
    parser.add_argument("--timeout", type=float, default=120,
                        help="seconds the whole run may take (default 120)")
    parser.add_argument("--end-on-line", metavar="TEXT",
                        help="end the bridge with SIGTERM once its output shows TEXT")
    parser.add_argument("--expect-line", metavar="TEXT",
                        help="with --end-on-line: a line after the request must show TEXT")
    parser.add_argument("command", nargs="+", help="the client test, run as the game")
    args = parser.parse_args()

    bridge_path = os.path.abspath(args.bridge)
    beside = os.path.join(os.path.dirname(bridge_path), "VeltraS")
    if os.path.exists(beside):
        sys.exit("with_bridge: %s would be started instead of the test game" % beside)

    work = tempfile.mkdtemp(prefix="veltra-client-test-")
    game_dir = os.path.join(work, "game")
    os.mkdir(game_dir)
    exit_file = os.path.join(work, "game-exit")
    write_game(game_dir, args.command, exit_file)

    failures = []
    simulator = bridge = None
    try:
        simulator = subprocess.Popen(
            [args.simulator, "--serial", SERIAL_NUMBER, "--silent-after", args.silent_after,
             "--silent-for", args.silent_for],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        sim_lines = Lines(simulator.stdout, echo_prefix="simulator: ")
        port = sim_lines.wait_for(lambda line: line.startswith("/"), PORT_LINE_TIMEOUT_S)
        if port is None:
            sys.exit("with_bridge: the simulator printed no port")

        environment = dict(os.environ)
        environment.update({
            "PATH": game_dir + os.pathsep + environment.get("PATH", "/usr/bin:/bin"),
            "QT_QPA_PLATFORM": "offscreen",
            "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
        })
        os.mkdir(environment["XDG_RUNTIME_DIR"], 0o700)
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            environment[name] = os.path.join(work, "xdg")
        started = time.monotonic()
        bridge = subprocess.Popen([bridge_path, "--port", port], env=environment,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        bridge_lines = Lines(bridge.stdout, echo_prefix="")
        asked_at_line = None
        if args.end_on_line:
            if bridge_lines.wait_for(lambda line: args.end_on_line in line, args.timeout) is None:
                failures.append("no line showed '%s'" % args.end_on_line)
            asked_at_line = len(bridge_lines.lines)
            if bridge.poll() is None:
                print("with_bridge: asking the bridge to end (SIGTERM)", flush=True)
                bridge.send_signal(signal.SIGTERM)
        try:
            # A game that ended with 0 is an ordinary end: the bridge exits 0 too (a crash or a
            # sanitizer report does not).
            if bridge.wait(args.timeout) != 0:
                failures.append("the bridge exited %d" % bridge.returncode)
        except subprocess.TimeoutExpired:
            failures.append("the bridge was still running after %.0f s" % args.timeout)
        ended = time.monotonic()

        if not os.path.exists(exit_file):
            failures.append("the game did not run to its end")
        else:
            with open(exit_file) as f:
                code = f.read().strip()
            if code != "0":
                failures.append("the game (the client test) exited %s" % code)
            game_end = os.stat(exit_file).st_mtime
            print("with_bridge: the bridge ended %.2f s after the game (figure), run %.1f s"
                  % (time.time() - game_end - (time.monotonic() - ended), ended - started))
        if asked_at_line is not None:
            # A game killed at the end of the grace has not recorded its exit code (above).
            # Its output and the bridge's share the pipe: all of it is there once both ended.
            bridge_lines.thread.join(STOP_TIMEOUT_S)
            late = bridge_lines.lines[asked_at_line:]
            if args.expect_line and not any(args.expect_line in line for line in late):
                failures.append("no line after the request showed '%s'" % args.expect_line)
        # The scenario the game's checks rely on took place.
        elif not failures:
            for event in ("silent", "resume"):
                if event not in sim_lines.lines:
                    failures.append("the simulator never printed '%s'" % event)
    finally:
        if bridge is not None:
            end_process(bridge, "the bridge")
        if simulator is not None:
            simulator.stdin.close()
            try:
                simulator.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                end_process(simulator, "the simulator")
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("with_bridge: FAIL: " + failure, flush=True)
    print("with_bridge: %d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
