#!/usr/bin/env bash
# Windows: builds the bridge, the stand-in game and the tests that run on Windows as .exe files
# with MinGW-w64 against Qt for Windows (scripts/windows-qt, cached), runs those tests under
# Wine through ctest, then runs the bridge under Wine end to end: the receiver simulator of the
# Linux build in $VELTRA_BUILD_DIR behind a COM port, the Windows stand-in game, a pulled and
# replugged cable, and the stand-in's end ending the bridge. Everything that runs under Wine
# runs in a network namespace of its own (the bridge's fixed UDP ports are free there) with a
# Wine prefix of its own, headless on Xvfb.
#
# Figures (datagram rate and intervals under Wine, the orderly end's time) are printed; they
# are measurements, not pass marks.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
# shellcheck source=scripts/windows-env.sh
source scripts/windows-env.sh

linux_build="${VELTRA_BUILD_DIR:?set VELTRA_BUILD_DIR to the Linux Qt 5 build (its receiver simulator is used)}"
simulator="$linux_build/bin/veltra-receiver-sim"
win="${VELTRA_WINDOWS_BUILD_DIR:-$linux_build/windows}"

fail() {
    echo "windows-build stage: FAILED: $*" >&2
    exit 1
}

# Ports under Wine: COM7 for the serial device's test, COM5 for the end-to-end run.
TestPort=COM7
E2ePort=COM5
# The simulated cable: pulled this long after streaming starts, plugged in again this long
# after the pull.
UnplugAfterS=4
ReplugAfterS=2
# Bounds of the end-to-end run's waits, in seconds.
StartBoundS=60
RecoveryBoundS=40
SteadyS=5
EndBoundS=30

if [ "${1:-}" != --in-namespace ]; then
    windows_ensure_wine_packages
    [ -x "$simulator" ] || fail "no receiver simulator at $simulator (build the Linux tree first)"
    started=$SECONDS
    echo "---- configuring for Windows in $win"
    mkdir -p "$win"
    windows_configure "$win" >"$win/configure.log" 2>&1 \
        || { cat "$win/configure.log"; fail "the Windows configure"; }
    echo "---- building for Windows"
    windows_build "$win" || fail "the Windows build"
    echo "---- built in $((SECONDS - started)) s"
    # The fixed UDP ports are free in a namespace of its own, and Wine's sockets (in the
    # wineserver, started in there) meet the Linux programs' there.
    exec unshare -n bash "${BASH_SOURCE[0]}" --in-namespace
fi

ip link set lo up
work="$(mktemp -d)"
sim_pid=""
bridge_pid=""
recorder_pid=""
box_pid=""
cleanup() {
    local pid
    for pid in "$box_pid" "$bridge_pid" "$recorder_pid" "$sim_pid"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    { exec 3>&-; } 2>/dev/null || true
    wine_stop
    windows_display_stop
    # The end-to-end run's logs, the recorded datagrams and the window's picture, on request.
    if [ -n "${VELTRA_WINDOWS_ARTIFACTS:-}" ]; then
        mkdir -p "$VELTRA_WINDOWS_ARTIFACTS"
        cp "$work"/*.log "$work"/*.out "$work"/*.err "$work"/*.png "$work/datagrams" \
            "$work"/*.datagrams "$work"/*.rec "$VELTRA_WINDOWS_ARTIFACTS"/ 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# start_simulator LINK [options...]: the receiver simulator on a new pseudo-terminal, LINK
# pointing at it (and at each new one after a replug). It runs until its input closes.
start_simulator() {
    local link="$1"; shift
    { exec 3>&-; } 2>/dev/null || true
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -f "$work/sim.in"
    mkfifo "$work/sim.in"
    "$simulator" --link "$link" "$@" <"$work/sim.in" >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    exec 3>"$work/sim.in"
    local waited=0
    until [ -L "$link" ]; do
        kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; fail "the receiver simulator did not start"; }
        [ "$waited" -lt 100 ] || fail "the receiver simulator made no link"
        sleep 0.1
        waited=$((waited + 1))
    done
}

# wait_for SECONDS FILE PATTERN [COUNT]: true once FILE has COUNT (default 1) lines matching
# the extended PATTERN.
wait_for() {
    local limit=$(($1 * 10)) file="$2" pattern="$3" count="${4:-1}" waited=0
    until [ "$(count_of "$file" "$pattern")" -ge "$count" ]; do
        [ "$waited" -lt "$limit" ] || return 1
        sleep 0.1
        waited=$((waited + 1))
    done
}

# The number of lines of FILE matching the extended PATTERN (0 while FILE is not there yet).
count_of() {
    local n
    n=$(grep -Ec -- "$2" "$1" 2>/dev/null) || true
    echo "${n:-0}"
}

# The display first: Wine's desktop takes the one it finds when its wineserver starts. The
# tests' widgets use it too (Windows' own platform; Qt's offscreen one has no fonts there).
windows_display_start || fail "no X display"
echo "---- Wine prefix and its wineserver, in this namespace"
wine_setup "$work/wine" || fail "Wine would not start"

echo "---- the tests under Wine (the serial device's on $TestPort, a simulated receiver)"
# Pulled and replugged over and over, so that the test sees both whenever it asks.
start_simulator "$work/test-receiver" --unplug-after 1 --replug-after 1 --replug-count forever
wine_map_port "$TestPort" "$work/test-receiver" || fail "could not map $TestPort"
export VELTRA_TEST_RECEIVER_PORT="$TestPort"
tests_started=$SECONDS
if ! ctest --test-dir "$win" --output-on-failure --timeout 300 -j "$(windows_jobs)"; then
    fail "tests under Wine"
fi
echo "---- tests under Wine took $((SECONDS - tests_started)) s"
unset VELTRA_TEST_RECEIVER_PORT

echo "---- a mistyped option: printed where standard error goes somewhere, else in a box"
status=0
wine_run 60 "$win/bin/veltra.exe" --prot COM7 </dev/null >"$work/badoption.out" 2>"$work/badoption.err" \
    || status=$?
[ "$status" -eq 1 ] || { cat "$work/badoption.err" >&2; fail "--prot into a file exited $status, not 1"; }
grep -q "Unknown option 'prot'" "$work/badoption.err" && grep -q -- "--help" "$work/badoption.err" \
    || { cat "$work/badoption.err" >&2; fail "--prot printed no error and hint to standard error"; }
# Started by the shell (start.exe), as from a shortcut: no console, no standard streams. A box
# titled Veltra, closed here as a user closes it (taskkill without /F asks its windows to close);
# start /wait hands on the exit code.
(exec timeout -k 5 60 wine start /wait /unix "$win/bin/veltra.exe" --prot COM7 \
    </dev/null >"$work/box.out" 2>"$work/box.err") &
box_pid=$!
waited=0
until xwininfo -root -tree 2>/dev/null | grep -q '"Veltra": ("veltra.exe"'; do
    kill -0 "$box_pid" 2>/dev/null || break
    [ "$waited" -lt 300 ] || break
    sleep 0.1
    waited=$((waited + 1))
done
xwininfo -root -tree 2>/dev/null | grep -q '"Veltra": ("veltra.exe"' \
    || { kill "$box_pid" 2>/dev/null || true; fail "no box for a mistyped option without standard streams"; }
wine_run 30 taskkill /IM veltra.exe >/dev/null 2>&1 || true
status=0
wait "$box_pid" || status=$?
box_pid=""
[ "$status" -eq 1 ] || fail "--prot with its box exited $status, not 1"
echo "  --prot: the error on standard error into a file, in a box without one; exit 1 both ways"

echo "---- end to end under Wine: the bridge on $E2ePort, the Windows stand-in game"
start_simulator "$work/receiver" --unplug-after "$UnplugAfterS" --replug-after "$ReplugAfterS" \
    --replug-count 1 --serial 424242
wine_map_port "$E2ePort" "$work/receiver" || fail "could not map $E2ePort"

listed="$(wine_run 60 "$win/bin/veltra.exe" --list-ports </dev/null 2>"$work/list.err" || true)"
echo "$listed"
grep -q "$E2ePort" <<<"$listed" || { cat "$work/list.err" >&2; fail "--list-ports does not list $E2ePort"; }
# Wine lists its COM ports without USB ids: named with --port, the port is shown so, marked as
# the one --port chose, with no ids made up for it.
named="$(wine_run 60 "$win/bin/veltra.exe" --list-ports --port "$E2ePort" </dev/null 2>>"$work/list.err" | tr -d '\r' || true)"
echo "$named"
grep -q "^\* $E2ePort " <<<"$named" && grep -q 'vendor none, product none' <<<"$named" \
    && grep -q '^\* receiver: the port chosen by --port' <<<"$named" && ! grep -Eq '0403|77aa|UART' <<<"$named" \
    || fail "--list-ports --port $E2ePort does not show the port as Wine lists it"

# Every state datagram the bridge sends, timed by the kernel as it arrives on loopback, and
# whole, as hex; the stand-in game receives the same datagrams.
cat >"$work/recorder.py" <<'EOF'
import signal, socket, struct, sys
ETH_P_ALL, SO_TIMESTAMPNS, PACKET_HOST = 3, 35, 0
out = open(sys.argv[1], "w")
signal.signal(signal.SIGTERM, lambda *_: (out.flush(), sys.exit(0)))
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
s.bind(("lo", 0))
s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
while True:
    data, ancillary, _, address = s.recvmsg(2048, 64)
    if address[2] != PACKET_HOST or len(data) < 14 + 20 + 8:
        continue
    ip = data[14:]
    header = (ip[0] & 0x0F) * 4
    if ip[0] >> 4 != 4 or ip[9] != 17:
        continue
    udp = ip[header:]
    if struct.unpack("!H", udp[2:4])[0] != 65420 or len(udp) != 8 + 72:
        continue
    ns = next((struct.unpack("qq", d[:16]) for l, t, d in ancillary if t == SO_TIMESTAMPNS), None)
    stamp = ns[0] * 1000000000 + ns[1] if ns else 0
    out.write("%d %s\n" % (stamp, udp[8:].hex()))
EOF
python3 "$work/recorder.py" "$work/datagrams" &
recorder_pid=$!

# The bridge starts VeltraS.exe from its own folder or from PATH: the stand-in's folder goes on
# Wine's PATH. Its diagnostics (the status lines among them) go to bridge.log, the stand-in's
# summary lines through its standard output.
export WINEPATH="$WINEPATH;$(windows_path "$win/standin")"
started_ns=$(date +%s%N)
# Wall-clock times on the diagnostics, to time the end below against this script's clock.
WINEQT_MESSAGE_PATTERN='%{time yyyy-MM-ddTHH:mm:ss.zzz} %{category}: %{message}' \
    wine_run 300 "$win/bin/veltra.exe" --port "$E2ePort" \
    --screenshot "$(windows_path "$work/bridge.png")" \
    </dev/null >"$work/bridge.out" 2>"$work/bridge.log" &
bridge_pid=$!

show_run() {
    echo "---- bridge diagnostics" >&2; cat "$work/bridge.log" >&2
    echo "---- bridge output" >&2; tail -n 20 "$work/bridge.out" >&2
    echo "---- simulator" >&2; grep -v '^frame' "$work/sim.out" | tail -n 30 >&2
}

wait_for "$StartBoundS" "$work/bridge.out" 'VeltraS: [1-9][0-9]* datagrams/s.*serial 424242' \
    || { show_run; fail "no data with the serial number reached the stand-in game"; }
echo "  data and the serial number reach the game $((($(date +%s%N) - started_ns) / 1000000)) ms after the start"

# A second bridge in the same session (Wine lets the port open twice, so only the session's
# mutex keeps it out): it says so and exits with 4, and starts no game. Offscreen: its box would
# wait for a click.
status=0
WINEQT_QPA_PLATFORM=offscreen wine_run 60 "$win/bin/veltra.exe" --port "$E2ePort" \
    </dev/null >"$work/second.out" 2>"$work/second.err" || status=$?
[ "$status" -eq 4 ] || { cat "$work/second.err" >&2; show_run; fail "a second bridge exited $status, not 4"; }
grep -q 'Veltra is already running' "$work/second.err" \
    || { cat "$work/second.err" >&2; fail "the second bridge did not say that Veltra is running"; }
! grep -q 'VeltraS' "$work/second.out" || fail "the second bridge started a game"
! grep -Eq 'status:|cannot bind' "$work/second.err" || fail "the second bridge touched the receiver or the ports"
echo "  a second bridge beside it: \"$(head -n 1 "$work/second.err" | tr -d '\r')\", exit 4"
acquiring='status: Acquring data - UART'
serial='serial number: '
acquired_before=$(count_of "$work/bridge.log" "$acquiring")
serials_before=$(count_of "$work/bridge.log" "$serial")
wait_for "$RecoveryBoundS" "$work/sim.out" '^unplug' || { show_run; fail "the simulator never unplugged"; }
wait_for 5 "$work/bridge.log" 'status: No receiver' \
    || { show_run; fail "the unplug did not show \"No receiver\""; }
wait_for "$RecoveryBoundS" "$work/sim.out" '^replug' || { show_run; fail "the simulator never replugged"; }
wait_for "$RecoveryBoundS" "$work/bridge.log" "$acquiring" $((acquired_before + 1)) \
    || { show_run; fail "the replug did not recover"; }
echo "  unplug shown as \"No receiver\", the replug recovered"
# The replugged receiver's serial number is asked for again: the steady stretch starts after
# that exchange.
wait_for 5 "$work/bridge.log" "$serial" $((serials_before + 1)) || true
sleep "$SteadyS"

echo "---- ending the stand-in game (its window's close)"
end_ns=$(date +%s%N)
wine_run 30 taskkill /IM VeltraS.exe >/dev/null 2>&1 || { show_run; fail "taskkill could not reach the stand-in"; }
status=0
waited=0
while kill -0 "$bridge_pid" 2>/dev/null && [ "$waited" -lt $((EndBoundS * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
done
kill -0 "$bridge_pid" 2>/dev/null && { show_run; fail "the bridge did not end within $EndBoundS s of the game's end"; }
wait "$bridge_pid" || status=$?
bridge_pid=""
end_ms=$((($(date +%s%N) - end_ns) / 1000000))
[ "$status" -eq 0 ] || { show_run; fail "the bridge ended with status $status"; }
tail -n 5 "$work/sim.out" | grep -q '^cmd P' || { show_run; fail "the bridge did not send P at its end"; }
echo "  the game's end ended the bridge in $end_ms ms, 'P' sent, exit 0"
# Where that time went: the runner noticing the game's end, the bridge's orderly end after it.
python3 - "$work/bridge.log" "$end_ns" <<'EOF' || true
import datetime, sys
def at(needle):
    for line in open(sys.argv[1], errors="replace"):
        if needle in line:
            stamp = datetime.datetime.strptime(line.split()[0], "%Y-%m-%dT%H:%M:%S.%f")
            return stamp.replace(tzinfo=datetime.timezone.utc).timestamp() * 1000
ended, exited = at("game has ended"), at(": exit ")
asked = int(sys.argv[2]) / 1e6
if ended and exited:
    print("  of which: the game's end noticed %.0f ms after its close was asked, the bridge's own end %.0f ms"
          % (ended - asked, exited - ended))
EOF
# The log file goes to the user's application data (%APPDATA%\Veltra\veltra).
log_file="$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/Veltra/veltra/veltra.log' | head -n 1)"
[ -n "$log_file" ] && grep -q 'status: Acquring data - UART' "$log_file" \
    || { show_run; fail "no log file of the run under %APPDATA%\\Veltra\\veltra"; }
echo "  the run's log file: ${log_file#"$WINEPREFIX/drive_c/"}"

kill "$recorder_pid" 2>/dev/null || true
wait "$recorder_pid" 2>/dev/null || true
recorder_pid=""
# Over the whole run (start-up, the pull and the replug, their serial-number exchanges and the
# stop included) and over the steady stretch before the game's end.
python3 - "$work/datagrams" "$end_ns" "$SteadyS" <<'EOF' || fail "too few datagrams recorded"
import sys
stamps = [int(line.split()[0]) for line in open(sys.argv[1]) if line.strip()]
end, steady = int(sys.argv[2]), float(sys.argv[3])
def describe(name, stamps):
    if len(stamps) < 100:
        sys.exit("%s: %d datagrams" % (name, len(stamps)))
    gaps = sorted((b - a) / 1e6 for a, b in zip(stamps, stamps[1:]))
    span = (stamps[-1] - stamps[0]) / 1e9
    pick = lambda q: gaps[min(len(gaps) - 1, int(q * len(gaps)))]
    print("  %s: %d datagrams in %.1f s, %.1f/s, interval p50 %.2f ms, p99 %.2f ms, max %.1f ms"
          % (name, len(stamps), span, (len(stamps) - 1) / span, pick(0.50), pick(0.99), gaps[-1]))
describe("whole run", stamps)
describe("steady %g s" % steady, [t for t in stamps if end - steady * 1e9 <= t < end])
EOF
[ -s "$work/bridge.png" ] || fail "the bridge's window could not be pictured"

echo "---- --simulate under Wine: the built-in receiver, recorded, then the recording replayed"
# The frames of docs/game-protocol.md, written out here on their own: the game's datagrams are
# held to the documented formula, not to the generator's word. Writes the frames' counters, in
# the order the game got them, to the file named second.
cat >"$work/formula.py" <<'EOF'
import math, struct, sys
def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]
def expected(n):
    sway = lambda amplitude, period: amplitude * math.sin(2.0 * math.pi * n / period)
    b = sway(16000, 3700)
    rounded = math.floor(abs(b) + 0.5) * (1 if b >= 0 else -1)  # lround: halves away from 0
    values = [sway(12, 4000), sway(8, 5300), sway(5, 3100), 400 + sway(25, 6700), sway(3, 2300), n]
    return [f32(v) for v in values] + [1.0, 7.0, float((3 * n) % 65536), float(32768 + rounded)]
checked, serials, counters = 0, set(), []
for line in open(sys.argv[1]):
    fields = struct.unpack("<18f", bytes.fromhex(line.split()[1]))
    n = fields[6]
    if n < 1:
        continue
    want = expected(int(n))
    got = list(fields[1:11])
    # The sways as two systems' sin() give them: equal but for the last bits, which matter only
    # where a sway crosses zero; the rest exactly, signal B but for its rounding.
    if (not all(math.isclose(g, w, rel_tol=1e-6, abs_tol=1e-5) for g, w in zip(got[:5], want[:5]))
            or got[5:9] != want[5:9] or abs(got[9] - want[9]) > 1):
        sys.exit("frame %d is not the documented formula's: %s" % (n, fields[1:11]))
    checked += 1
    serials.add(int(fields[14]))
    if not counters or counters[-1] != n:
        counters.append(n)
if checked < 200 or counters != sorted(counters):
    sys.exit("%d datagrams checked; counters in order: %s" % (checked, counters == sorted(counters)))
if serials - {0, 123456} or 123456 not in serials:
    sys.exit("serial numbers %s" % sorted(serials))
open(sys.argv[2], "w").write("".join("%d\n" % n for n in counters))
print("  %d datagrams, %d frames, all the documented formula's, serial number 123456"
      % (checked, len(counters)))
EOF
# run_bridge NAME ARGUMENTS...: the bridge with the stand-in game, its datagrams captured.
run_bridge() {
    local name="$1"
    shift
    python3 "$work/recorder.py" "$work/$name.datagrams" &
    recorder_pid=$!
    wine_run 300 "$win/bin/veltra.exe" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.log" &
    bridge_pid=$!
}
# end_bridge NAME: waits for the bridge to end (its game ended, or its recording), then for the
# capture; the bridge must end with 0.
end_bridge() {
    local waited=0 status=0
    while kill -0 "$bridge_pid" 2>/dev/null && [ "$waited" -lt $((StartBoundS * 10)) ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -0 "$bridge_pid" 2>/dev/null && { cat "$work/$1.log" >&2; fail "$1: the bridge did not end"; }
    wait "$bridge_pid" || status=$?
    bridge_pid=""
    kill "$recorder_pid" 2>/dev/null || true
    wait "$recorder_pid" 2>/dev/null || true
    recorder_pid=""
    [ "$status" -eq 0 ] || { cat "$work/$1.log" >&2; fail "$1: the bridge ended with status $status"; }
}
run_bridge simulate --simulate --record "$(windows_path "$work/simulated.rec")"
wait_for "$StartBoundS" "$work/simulate.out" 'VeltraS: [1-9][0-9]* datagrams/s.*serial 123456' \
    || { cat "$work/simulate.log" >&2; fail "--simulate: no data with the serial number reached the stand-in game"; }
head -n 1 "$work/simulate.log" | grep -q 'port: simulated receiver' \
    || { cat "$work/simulate.log" >&2; fail "--simulate: the log's first line does not say so"; }
sleep "$SteadyS"
# Once the game has gone, the system refuses every other send to its port: the frames are
# compared up to here.
game_lines=$(wc -l <"$work/simulate.datagrams")
wine_run 30 taskkill /IM VeltraS.exe >/dev/null 2>&1 || fail "taskkill could not reach the stand-in"
end_bridge simulate
python3 "$work/formula.py" "$work/simulate.datagrams" "$work/simulate.frames" \
    || fail "--simulate: the game's datagrams"
[ -s "$work/simulated.rec" ] || fail "--record wrote no recording"
echo "  --simulate: $(stat -c %s "$work/simulated.rec") bytes recorded"

run_bridge replay --replay "$(windows_path "$work/simulated.rec")"
end_bridge replay
grep -q 'the recording has played to its end' "$work/replay.log" \
    || { cat "$work/replay.log" >&2; fail "--replay did not end at the recording's end"; }
python3 "$work/formula.py" "$work/replay.datagrams" "$work/replay.frames" \
    || fail "--replay: the game's datagrams"
# Frame by frame: what the replay gave the game, in order, is what the recorded run gave it.
python3 - "$work/simulate.frames" "$work/replay.frames" "$work/simulate.datagrams" "$game_lines" \
    <<'EOF' || fail "--replay: not the recorded frames"
import struct, sys
lines = [l.split()[1] for l in open(sys.argv[3])][: int(sys.argv[4])]
last = max(struct.unpack("<18f", bytes.fromhex(l))[6] for l in lines)
recorded = [int(l) for l in open(sys.argv[1]) if int(l) <= last]
replayed = [int(l) for l in open(sys.argv[2]) if int(l) <= last]
at = 0
for n in replayed:
    while at < len(recorded) and recorded[at] != n:
        at += 1
    if at == len(recorded):
        sys.exit("frame %d of the replay is not in the recorded run's order" % n)
print("  --replay: %d of the recorded run's %d frames, in order" % (len(replayed), len(recorded)))
# The game sees the newest frame of each cycle, so a cycle of either run that comes late leaves
# out a frame the other shows: how many of them match is a figure of the two runs' timing.
# A replay played at the wrong pace or cut short shows half of them or fewer.
if len(replayed) * 4 < len(recorded) * 3:
    sys.exit("fewer than three quarters of them")
EOF
echo "windows-build stage: passed"
