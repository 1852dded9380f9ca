// Tests of the C# client. "unit": the client on its own (decoding, status encoding,
// freshness, the socket on ephemeral ports). "bridge": the client against the real bridge on
// the receiver simulator; clients/testing/with_bridge.py runs it as the bridge's game.
// Prints one line per check and "N passed, N failed"; exits 0 when nothing failed.

using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Runtime.InteropServices;
using Veltra.GameLink;

static class ClientTests
{
    static int passed;
    static int failed;

    // A datagram the bridge sent on the receiver simulator (frame 11, serial number 123456);
    // the same bytes stand in docs/game-protocol.md.
    const string ExampleHex = "0000a040934f543e94a6d53d9e48e43d0221c8437a99b83d000030410000803f"
        + "0000e04000000442002b01470000803f0000803f000000000020f1470000803f0000004000004040";

    static int Main(string[] args)
    {
        string mode = args.Length == 1 ? args[0] : "";
        if (mode == "unit") {
            Unit();
        } else if (mode == "bridge") {
            Bridge.Run();
        } else {
            Console.Error.WriteLine("usage: ClientTests.exe unit|bridge");
            return 2;
        }
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }

    internal static void Check(bool condition, string what)
    {
        if (condition) {
            passed++;
        } else {
            failed++;
            Console.WriteLine("FAIL: " + what);
        }
    }

    // A failure that leaves the rest of the run meaningless.
    internal static void Require(bool condition, string what)
    {
        Check(condition, what);
        if (!condition)
            throw new InvalidOperationException(what);
    }

    internal static byte[] FromHex(string hex)
    {
        var bytes = new byte[hex.Length / 2];
        for (int i = 0; i < bytes.Length; ++i)
            bytes[i] = Convert.ToByte(hex.Substring(2 * i, 2), 16);
        return bytes;
    }

    static byte[] WithFloat(byte[] datagram, int offset, float value)
    {
        var copy = (byte[])datagram.Clone();
        Protocol.WriteFloat(copy, offset, value);
        return copy;
    }

    static PlateState Decode(byte[] datagram)
    {
        return PlateState.TryDecode(datagram, datagram.Length);
    }

    static void Unit()
    {
        byte[] example = FromHex(ExampleHex);
        PlateState state = Decode(example);
        Require(state != null, "the example datagram decodes");
        float[] values = { 0.2073f, 0.1043f, 0.1115f, 400.2579f, 0.0901f, 11f };
        for (int i = 0; i < 6; ++i)
            Check(Math.Abs(state.Values[i] - values[i]) < 1e-4, "example value " + i);
        Check(state.StatusCode == 1 && state.AuxCode == 7, "example codes");
        Check(state.SignalA == 33 && state.SignalB == 33067, "example signals");
        Check(state.ActiveA && state.ActiveB, "example activity flags");
        Check(state.SerialNumber == 123456, "example serial number");

        var zero = new byte[72];
        Protocol.WriteFloat(zero, 0, 5f);
        Protocol.WriteFloat(zero, 60, 1f);
        Protocol.WriteFloat(zero, 64, 2f);
        Protocol.WriteFloat(zero, 68, 3f);
        PlateState zeroState = Decode(zero);
        Check(zeroState != null && zeroState.SerialNumber == 0 && !zeroState.ActiveA
                && zeroState.Values.All(v => v == 0f), "the all-zero record before the first frame");

        var reversed = new byte[72];
        for (int i = 0; i < 72; ++i)
            reversed[i] = example[i / 4 * 4 + 3 - i % 4];
        var rejected = new Dictionary<string, byte[]> {
            { "short", example.Take(71).ToArray() },
            { "long", example.Concat(new byte[1]).ToArray() },
            { "empty", new byte[0] },
            { "other format marker", WithFloat(example, 0, 6f) },
            { "other trailer", WithFloat(example, 68, 4f) },
            { "big-endian", reversed },
        };
        foreach (var pair in rejected)
            Check(Decode(pair.Value) == null, "rejected: " + pair.Key);

        Check(state.SameFrame(Decode(WithFloat(example, 44, 0f))), "same frame: flags ignored");
        Check(state.SameFrame(Decode(WithFloat(example, 56, 0f))), "same frame: serial ignored");
        Check(!state.SameFrame(Decode(WithFloat(example, 40, 33068f))), "other frame: signal B");
        Check(!state.SameFrame(Decode(WithFloat(example, 4, 0.5f))), "other frame: value 0");

        byte[] status = Protocol.EncodeStatus(new[] { 6f, 2f, 0f, 0f, 0f, 3f });
        Check(BitConverter.ToString(status) == "00-00-C0-40-00-00-00-40-00-00-00-00-00-00-00-00-"
                + "00-00-00-00-00-00-40-40", "status datagram bytes, least significant first");
        try {
            Protocol.EncodeStatus(new[] { 1f, 2f });
            Check(false, "a status of 2 values is refused");
        } catch (ArgumentException) {
            Check(true, "a status of 2 values is refused");
        }

        UnitFreshness(example);
        UnitSocket(example, zero);
    }

    static void UnitFreshness(byte[] example)
    {
        var tracker = new FreshnessTracker(250, 3);
        int frame = 0;
        Action<long, bool, bool> arrive = (at, newFrame, active) => {
            if (newFrame)
                frame++;
            byte[] d = WithFloat(example, 24, frame);
            d = WithFloat(d, 44, active ? 1f : 0f);
            d = WithFloat(d, 48, active ? 1f : 0f);
            tracker.Update(Decode(d), at);
        };
        Check(tracker.FreshnessAt(0) == Freshness.Silent, "nothing yet is silent");
        arrive(1000, true, true);
        Check(tracker.FreshnessAt(1250) == Freshness.Fresh, "fresh within the time-out");
        Check(tracker.FreshnessAt(1251) == Freshness.Silent, "silent after the time-out");
        arrive(1255, false, true);
        arrive(1260, false, true);
        Check(tracker.FreshnessAt(1260) == Freshness.Fresh, "two repeats are still fresh");
        arrive(1265, false, true);
        Check(tracker.Repeats == 3 && tracker.FreshnessAt(1265) == Freshness.Repeated,
            "repeated at the limit");
        arrive(1270, true, false);
        Check(tracker.FreshnessAt(1270) == Freshness.Inactive, "a new frame, both flags 0");
        arrive(1275, true, true);
        Check(tracker.FreshnessAt(1275) == Freshness.Fresh, "fresh again");
    }

    static void UnitSocket(byte[] example, byte[] zero)
    {
        long now = 100000;
        using (var bridgeSide = new UdpClient(new IPEndPoint(IPAddress.Loopback, 0)))
        using (var client = new BridgeClient(0, (IPEndPoint)bridgeSide.Client.LocalEndPoint,
                   250, 20, () => now))
        using (var sender = new UdpClient()) {
            client.SendStatus();
            bridgeSide.Client.ReceiveTimeout = 10000;
            var from = new IPEndPoint(IPAddress.Any, 0);
            Check(bridgeSide.Receive(ref from).SequenceEqual(Protocol.EncodeStatus(Protocol.DefaultStatus)),
                "the status datagram reaches the status address");

            Check(client.Poll() == null, "poll with nothing waiting");
            var to = new IPEndPoint(IPAddress.Loopback, client.LocalPort);
            foreach (byte[] d in new[] { zero, new byte[] { 1, 2, 3 }, example })
                sender.Send(d, d.Length, to);
            Check(client.Receive(10000) != null, "receive takes the first");
            PlateState newest = client.Poll();
            Check(newest != null && newest.SerialNumber == 123456, "poll returns the newest");
            Check(client.Received == 2 && client.Rejected == 1, "the noise is counted as rejected");
            Check(client.Freshness == Freshness.Fresh, "fresh on arrival");
            now += 1000;
            Check(client.Freshness == Freshness.Silent, "silent a second later");
        }
        using (var client = new BridgeClient(0))
            Check(client.Receive(50) == null, "receive times out");
        UnitAnyDatagram(example);
        UnitExclusivePort();
    }

    // Whatever lands on the port between two state datagrams is counted and passed over, by
    // Poll and by Receive alike.
    static void UnitAnyDatagram(byte[] example)
    {
        var others = new Dictionary<string, byte[]> {
            { "empty", new byte[0] },
            { "short", example.Take(71).ToArray() },
            { "one byte long", example.Concat(new byte[1]).ToArray() },
            { "far too long", Enumerable.Repeat(example, 30).SelectMany(d => d).ToArray() },
            { "other constants", WithFloat(example, 0, 6f) },
            { "garbage", Enumerable.Range(0, 72).Select(i => (byte)i).ToArray() },
        };
        using (var client = new BridgeClient(0))
        using (var sender = new UdpClient()) {
            var to = new IPEndPoint(IPAddress.Loopback, client.LocalPort);
            int frame = 0;
            foreach (var pair in others) {
                long rejected = client.Rejected;
                byte[] first = WithFloat(example, 24, ++frame);
                byte[] second = WithFloat(example, 24, ++frame);
                foreach (byte[] d in new[] { first, pair.Value, second })
                    sender.Send(d, d.Length, to);
                Check(PollUntilFrame(client, frame), "poll goes on past: " + pair.Key);
                Check(client.Rejected == rejected + 1, "counted as rejected: " + pair.Key);
            }
            Check(client.Received == 2 * others.Count, "every state datagram is received");

            sender.Send(new byte[0], 0, to);
            sender.Send(example, example.Length, to);
            PlateState state = client.Receive(10000);
            Check(state != null && state.SerialNumber == 123456, "receive goes on past: empty");
        }
    }

    // Whether Poll returns the frame within 10 s of the real clock. The datagrams are on the
    // loopback: they are there at once unless the machine is very busy.
    static bool PollUntilFrame(BridgeClient client, int frame)
    {
        var watch = System.Diagnostics.Stopwatch.StartNew();
        while (watch.ElapsedMilliseconds < 10000) {
            PlateState state = client.Poll();
            if (state != null && state.Values[5] == frame)
                return true;
            System.Threading.Thread.Sleep(1);
        }
        return false;
    }

    // One client per port: a second holder would take the datagrams from the first.
    static void UnitExclusivePort()
    {
        using (var first = new BridgeClient(0)) {
            Check(BindError(() => new BridgeClient(first.LocalPort).Dispose())
                    == SocketError.AddressAlreadyInUse, "a second client on the port fails");
            // Mono's sockets allow sharing unless told otherwise.
            Check(BindError(() => {
                using (Socket other = SharingSocket())
                    other.Bind(new IPEndPoint(IPAddress.Loopback, first.LocalPort));
            }) == SocketError.AddressAlreadyInUse,
                "a socket that allows sharing cannot join a client");
        }
        using (Socket other = SharingSocket()) {
            other.Bind(new IPEndPoint(IPAddress.Loopback, 0));
            int port = ((IPEndPoint)other.LocalEndPoint).Port;
            Check(BindError(() => new BridgeClient(port).Dispose())
                    == SocketError.AddressAlreadyInUse,
                "a client cannot join a socket that allows sharing");
        }
    }

    static Socket SharingSocket()
    {
        var socket = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp);
        socket.SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReuseAddress, true);
        return socket;
    }

    // The error a bind gives, or Success when it binds.
    static SocketError BindError(Action bind)
    {
        try {
            bind();
            return SocketError.Success;
        } catch (SocketException e) {
            return e.SocketErrorCode;
        }
    }
}

// The session against the real bridge: the bridge's pid comes from VELTRA_BRIDGE_PID.
static class Bridge
{
    const int SerialNumber = 123456;
    const int FramesToCheck = 400;
    const int StepTimeoutMs = 20000;
    const int SilenceTimeoutMs = 250;
    const int RepeatLimit = 20;
    // The bridge's activity windows hold 300 cycles: the flags fall at the 299th repeat.
    const int WindowCycles = 300;
    const int StatusDatagrams = 5;
    const string StatusSocket = "0100007F:FF8E"; // 127.0.0.1:65422 as /proc/net/udp spells it
    const int SigCont = 18;
    const int SigStop = 19;

    [DllImport("libc", SetLastError = true)]
    static extern int kill(int pid, int signal);

    [DllImport("libc", SetLastError = true)]
    static extern int readlink(string path, byte[] buffer, int size);

    static int bridgePid;
    static BridgeClient client;
    static long deadline;

    static readonly System.Diagnostics.Stopwatch clock = System.Diagnostics.Stopwatch.StartNew();

    internal static void Run()
    {
        if (!int.TryParse(Environment.GetEnvironmentVariable("VELTRA_BRIDGE_PID"), out bridgePid)) {
            ClientTests.Check(false, "VELTRA_BRIDGE_PID names the bridge (run by with_bridge.py)");
            return;
        }
        using (client = new BridgeClient(Protocol.StatePort, null, SilenceTimeoutMs, RepeatLimit,
                   () => clock.ElapsedMilliseconds)) {
            try {
                Stream();
                StatusReachesBridge();
                StaleWhileReceiverSilent();
            } catch (InvalidOperationException e) {
                Console.WriteLine("stopped: " + e.Message);
            }
        }
    }

    static void StartStep() { deadline = clock.ElapsedMilliseconds + StepTimeoutMs; }
    static bool TimeLeft() { return clock.ElapsedMilliseconds < deadline; }

    static PlateState Next(string waitingFor)
    {
        PlateState state = client.Receive((int)Math.Max(0, deadline - clock.ElapsedMilliseconds));
        if (state == null)
            ClientTests.Require(false, "a datagram while waiting for " + waitingFor);
        return state;
    }

    static int LRound(double x) { return (int)Math.Floor(Math.Abs(x) + 0.5) * (x >= 0 ? 1 : -1); }

    static double Sway(int n, double amplitude, double period)
    {
        return amplitude * Math.Sin(2 * Math.PI * n / period);
    }

    // What the simulator puts in frame n (tools/receiversim/simframes.cpp).
    static bool MatchesSimulator(PlateState s)
    {
        float n = s.Values[5];
        if (n == 0)
            return s.Values.All(v => v == 0f) && s.StatusCode == 0 && s.SignalA == 0
                && s.SerialNumber == 0;
        int k = (int)n;
        double[] expected = { Sway(k, 12, 4000), Sway(k, 8, 5300), Sway(k, 5, 3100),
            400 + Sway(k, 25, 6700), Sway(k, 3, 2300), k };
        for (int i = 0; i < 6; ++i) {
            if (Math.Abs(s.Values[i] - expected[i]) > 1e-4 * Math.Max(1.0, Math.Abs(expected[i])))
                return false;
        }
        return k == n && s.StatusCode == 1 && s.AuxCode == 7 && s.SignalA == (3 * k) % 65536
            && s.SignalB == 32768 + LRound(Sway(k, 16000, 3700))
            && (s.SerialNumber == 0 || s.SerialNumber == SerialNumber);
    }

    static void Stream()
    {
        StartStep();
        int checkedCount = 0, mismatches = 0, repeats = 0;
        long firstAt = -1;
        PlateState previous = null;
        while (checkedCount < FramesToCheck) {
            PlateState s = Next(FramesToCheck + " fresh frames with the serial number");
            if (!MatchesSimulator(s))
                mismatches++;
            if (s.SerialNumber == SerialNumber && s.Values[5] > 0) {
                // A busy machine may hold the simulator up for a cycle: counted, not failed.
                if (s.SameFrame(previous))
                    repeats++;
                if (firstAt < 0)
                    firstAt = clock.ElapsedMilliseconds;
                checkedCount++;
            }
            previous = s;
        }
        double rate = (checkedCount - 1) * 1000.0 / (clock.ElapsedMilliseconds - firstAt);
        Console.WriteLine("stream: {0} datagrams with serial number {1}, {2:F0} datagrams/s, "
            + "{3} repeated frames (figures)", checkedCount, SerialNumber, rate, repeats);
        ClientTests.Check(mismatches == 0, "every datagram matches the simulator's frame ("
            + mismatches + " did not)");
        ClientTests.Check(client.Freshness == Freshness.Fresh, "fresh while streaming");
    }

    // (receive queue in bytes, drops) of the bridge's socket on 127.0.0.1:65422, or null.
    static long[] BridgeStatusSocket()
    {
        var inodes = new HashSet<string>();
        foreach (string fd in Directory.GetFiles("/proc/" + bridgePid + "/fd")) {
            var link = new byte[256];
            int length = readlink(fd, link, link.Length);
            string target = length > 0 ? System.Text.Encoding.ASCII.GetString(link, 0, length) : "";
            if (target.StartsWith("socket:["))
                inodes.Add(target.Substring(8, target.Length - 9));
        }
        foreach (string row in File.ReadAllLines("/proc/net/udp").Skip(1)) {
            string[] f = row.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries);
            if (f[1] == StatusSocket && inodes.Contains(f[9]))
                return new[] { Convert.ToInt64(f[4].Split(':')[1], 16), long.Parse(f[12]) };
        }
        return null;
    }

    static long[] StatusSocketState()
    {
        long[] found = BridgeStatusSocket();
        if (found == null)
            ClientTests.Require(false, "the bridge holds 127.0.0.1:65422");
        return found;
    }

    static void StatusReachesBridge()
    {
        StatusSocketState();
        long[] queued;
        kill(bridgePid, SigStop);
        try {
            StartStep();
            // A stopped bridge sends nothing: the client calls the link silent.
            while (client.Freshness != Freshness.Silent && TimeLeft())
                client.Receive(SilenceTimeoutMs / 5);
            ClientTests.Check(client.Freshness == Freshness.Silent, "silent while the bridge stops");
            for (int i = 0; i < StatusDatagrams; ++i)
                client.SendStatus(new[] { 6f, Protocol.RequestAcquisition, 0f, 0f, 0f, 3f });
            queued = StatusSocketState();
            ClientTests.Check(queued[0] > 0, "the status datagrams wait in the bridge's socket");
        } finally {
            kill(bridgePid, SigCont);
        }
        StartStep();
        while (StatusSocketState()[0] > 0 && TimeLeft())
            client.Receive(10);
        long[] after = StatusSocketState();
        ClientTests.Check(after[0] == 0 && after[1] == queued[1], "the bridge took them, none dropped");
        while (client.Freshness != Freshness.Fresh)
            Next("fresh data once the bridge runs again");
        Console.WriteLine("status: {0} datagrams queued ({1} bytes) in the bridge's socket and taken by it",
            StatusDatagrams, queued[0]);
    }

    static void StaleWhileReceiverSilent()
    {
        StartStep();
        while (client.Freshness != Freshness.Repeated)
            Next("the simulator's silence (a repeated frame)");
        long silentSince = clock.ElapsedMilliseconds;
        PlateState frozen = client.Latest;
        bool sameFrame = true, serialKept = true;
        while (true) {
            PlateState s = Next("both activity flags to fall");
            sameFrame &= s.SameFrame(frozen);
            serialKept &= s.SerialNumber == SerialNumber;
            if (!s.ActiveA && !s.ActiveB)
                break;
        }
        int repeats = client.Tracker.Repeats;
        Console.WriteLine("silence: repeated after {0} datagrams, flags 0 after {1} repeats, {2:F2} s (figures)",
            RepeatLimit, repeats, (clock.ElapsedMilliseconds - silentSince) / 1000.0 + RepeatLimit * 0.005);
        ClientTests.Check(sameFrame && serialKept, "the last frame and the serial number go on");
        ClientTests.Check(Math.Abs(repeats - (WindowCycles - 1)) <= 5, "the flags fall after 300 cycles");
        ClientTests.Check(client.Freshness == Freshness.Repeated, "still repeated");

        while (client.Freshness != Freshness.Fresh)
            Next("fresh frames after the silence");
        PlateState resumed = client.Latest;
        ClientTests.Check(resumed.Values[5] > frozen.Values[5] && (resumed.ActiveA || resumed.ActiveB)
            && MatchesSimulator(resumed), "fresh again when the simulator resumes");
    }
}
