// A game's side of the Veltra bridge's game link. Copy this file into the game: it uses only
// .NET Standard 2.0 APIs (sockets, BitConverter, Stopwatch) and no engine.
//
// The bridge sends a 72-byte state datagram to 127.0.0.1:65420 every 5 ms: eighteen
// little-endian 32-bit floats carrying the newest frame of the balance-plate receiver. The game
// may answer with 24-byte status datagrams (six little-endian floats) to 127.0.0.1:65422.
// docs/game-protocol.md describes both byte by byte.

using System;
using System.Diagnostics;
using System.Net;
using System.Net.Sockets;

namespace Veltra.GameLink
{
    /// <summary>The link's fixed addresses, sizes and constants.</summary>
    public static class Protocol
    {
        public const int StatePort = 65420;
        public const int StatusPort = 65422;
        public const int StateSize = 72;
        public const int StatusSize = 24;

        /// <summary>The float at offset 0. It names the layout: a datagram with another leading
        /// value is of another format and is not decoded.</summary>
        public const float FormatMarker = 5.0f;
        /// <summary>The floats at offsets 60, 64 and 68.</summary>
        public static readonly float[] Trailer = { 1.0f, 2.0f, 3.0f };

        /// <summary>What the bridge assumes the game has sent before its first status
        /// datagram.</summary>
        public static readonly float[] DefaultStatus = { 6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f };
        /// <summary>The one value the bridge acts on: 2.0 at this index asks for acquisition
        /// (mode 0).</summary>
        public const int StateRequestIndex = 1;
        public const float RequestAcquisition = 2.0f;

        /// <summary>The little-endian float at offset.</summary>
        public static float ReadFloat(byte[] data, int offset)
        {
            if (BitConverter.IsLittleEndian)
                return BitConverter.ToSingle(data, offset);
            var bytes = new byte[4];
            Array.Copy(data, offset, bytes, 0, 4);
            Array.Reverse(bytes);
            return BitConverter.ToSingle(bytes, 0);
        }

        /// <summary>Writes value as a little-endian float at offset.</summary>
        public static void WriteFloat(byte[] data, int offset, float value)
        {
            byte[] bytes = BitConverter.GetBytes(value);
            if (!BitConverter.IsLittleEndian)
                Array.Reverse(bytes);
            Array.Copy(bytes, 0, data, offset, 4);
        }

        /// <summary>Six floats as a 24-byte status datagram.</summary>
        public static byte[] EncodeStatus(float[] values)
        {
            if (values == null || values.Length != 6)
                throw new ArgumentException("a status datagram holds 6 values", "values");
            var datagram = new byte[StatusSize];
            for (int i = 0; i < 6; ++i)
                WriteFloat(datagram, 4 * i, values[i]);
            return datagram;
        }
    }

    /// <summary>One state datagram, decoded.</summary>
    public sealed class PlateState
    {
        // Offsets 4..43: the six values, the two codes and the two signals, i.e. the
        // receiver's frame. The activity flags and the serial number are the bridge's.
        const int FrameStart = 4;
        const int FrameEnd = 44;

        readonly byte[] datagram;

        PlateState(byte[] datagram)
        {
            this.datagram = datagram;
            Values = new float[6];
            for (int i = 0; i < 6; ++i)
                Values[i] = Protocol.ReadFloat(datagram, 4 + 4 * i);
            StatusCode = (int)Protocol.ReadFloat(datagram, 28);
            AuxCode = (int)Protocol.ReadFloat(datagram, 32);
            SignalA = (int)Protocol.ReadFloat(datagram, 36);
            SignalB = (int)Protocol.ReadFloat(datagram, 40);
            ActiveA = Protocol.ReadFloat(datagram, 44) != 0.0f;
            ActiveB = Protocol.ReadFloat(datagram, 48) != 0.0f;
            SerialNumber = (int)Protocol.ReadFloat(datagram, 56);
        }

        /// <summary>The receiver's six measured values, passed through unchanged.</summary>
        public float[] Values { get; private set; }
        /// <summary>The receiver's status byte, 0..255; 0 before the first frame.</summary>
        public int StatusCode { get; private set; }
        /// <summary>The receiver's auxiliary byte, 0..255.</summary>
        public int AuxCode { get; private set; }
        /// <summary>The receiver's first 16-bit signal, 0..65535.</summary>
        public int SignalA { get; private set; }
        /// <summary>The receiver's second 16-bit signal, 0..65535.</summary>
        public int SignalB { get; private set; }
        /// <summary>SignalA changed within the bridge's last 300 cycles (1.5 s).</summary>
        public bool ActiveA { get; private set; }
        /// <summary>SignalB changed within the bridge's last 300 cycles.</summary>
        public bool ActiveB { get; private set; }
        /// <summary>The receiver's serial number; 0 until the bridge has read it.</summary>
        public int SerialNumber { get; private set; }

        /// <summary>Decodes the first length bytes of data; null unless they are a state
        /// datagram of this format (72 bytes, the four constants in place).</summary>
        public static PlateState TryDecode(byte[] data, int length)
        {
            if (data == null || length != Protocol.StateSize || data.Length < length)
                return null;
            if (Protocol.ReadFloat(data, 0) != Protocol.FormatMarker)
                return null;
            for (int i = 0; i < 3; ++i) {
                if (Protocol.ReadFloat(data, 60 + 4 * i) != Protocol.Trailer[i])
                    return null;
            }
            var copy = new byte[length];
            Array.Copy(data, copy, length);
            return new PlateState(copy);
        }

        /// <summary>Whether both carry the same receiver frame (values, codes and signals bit
        /// for bit).</summary>
        public bool SameFrame(PlateState other)
        {
            if (other == null)
                return false;
            for (int i = FrameStart; i < FrameEnd; ++i) {
                if (datagram[i] != other.datagram[i])
                    return false;
            }
            return true;
        }
    }

    /// <summary>How current the newest state is, from the most to the least trustworthy.</summary>
    public enum Freshness
    {
        /// <summary>A new frame arrived recently and at least one signal is changing.</summary>
        Fresh,
        /// <summary>New frames, but neither signal has changed for 300 cycles (both activity
        /// flags 0).</summary>
        Inactive,
        /// <summary>Datagrams arrive, but the frame in them has not changed for RepeatLimit
        /// datagrams: the receiver sends nothing (switched off, out of range, unplugged) or is
        /// being asked its serial number.</summary>
        Repeated,
        /// <summary>No datagram for SilenceTimeoutMs, or none yet: the bridge is not
        /// running.</summary>
        Silent,
    }

    /// <summary>Tells fresh data from stale. Pure logic: the caller passes the time in, in
    /// milliseconds of one monotonic clock.</summary>
    public sealed class FreshnessTracker
    {
        /// <param name="silenceTimeoutMs">Milliseconds without a datagram after which the link
        /// counts as silent (the bridge sends every 5 ms).</param>
        /// <param name="repeatLimit">Consecutive datagrams with an unchanged frame after which
        /// the data counts as repeated (20 datagrams = 100 ms).</param>
        public FreshnessTracker(long silenceTimeoutMs = 250, int repeatLimit = 20)
        {
            if (silenceTimeoutMs <= 0 || repeatLimit < 1)
                throw new ArgumentOutOfRangeException("silenceTimeoutMs",
                    "the time-out must be above 0 and the repeat limit at least 1");
            SilenceTimeoutMs = silenceTimeoutMs;
            RepeatLimit = repeatLimit;
        }

        public long SilenceTimeoutMs { get; private set; }
        public int RepeatLimit { get; private set; }
        /// <summary>The newest state, however old; null before the first.</summary>
        public PlateState Latest { get; private set; }
        /// <summary>How many datagrams in a row have repeated the frame before them.</summary>
        public int Repeats { get; private set; }

        long lastArrivalMs;

        /// <summary>One datagram has arrived at nowMs.</summary>
        public void Update(PlateState state, long nowMs)
        {
            Repeats = Latest != null && state.SameFrame(Latest) ? Repeats + 1 : 0;
            Latest = state;
            lastArrivalMs = nowMs;
        }

        public Freshness FreshnessAt(long nowMs)
        {
            if (Latest == null || nowMs - lastArrivalMs > SilenceTimeoutMs)
                return Freshness.Silent;
            if (Repeats >= RepeatLimit)
                return Freshness.Repeated;
            if (!Latest.ActiveA && !Latest.ActiveB)
                return Freshness.Inactive;
            return Freshness.Fresh;
        }
    }

    /// <summary>The game's socket: receives state datagrams on 127.0.0.1:65420 and sends status
    /// datagrams to 127.0.0.1:65422. Not thread-safe; use it from one thread (the game
    /// loop).</summary>
    public sealed class BridgeClient : IDisposable
    {
        readonly Socket socket;
        readonly EndPoint statusEndPoint;
        readonly Func<long> clockMs;
        // One byte more than a state datagram, so that a longer one shows as too long.
        readonly byte[] buffer = new byte[Protocol.StateSize + 1];

        /// <summary>Binds 127.0.0.1:statePort for this client alone; throws SocketException
        /// (AddressAlreadyInUse) when another program or another client holds it.</summary>
        /// <param name="clockMs">Milliseconds of a monotonic clock; a Stopwatch by
        /// default.</param>
        public BridgeClient(int statePort = Protocol.StatePort, IPEndPoint statusEndPoint = null,
            long silenceTimeoutMs = 250, int repeatLimit = 20, Func<long> clockMs = null)
        {
            this.statusEndPoint = statusEndPoint
                ?? new IPEndPoint(IPAddress.Loopback, Protocol.StatusPort);
            if (clockMs == null) {
                Stopwatch watch = Stopwatch.StartNew();
                clockMs = () => watch.ElapsedMilliseconds;
            }
            this.clockMs = clockMs;
            Tracker = new FreshnessTracker(silenceTimeoutMs, repeatLimit);
            socket = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp);
            try {
                BindExclusively(socket, new IPEndPoint(IPAddress.Loopback, statePort));
            } catch {
                socket.Close();
                throw;
            }
        }

        public FreshnessTracker Tracker { get; private set; }
        /// <summary>The port the socket is bound to (statePort, or the one the system chose
        /// for 0).</summary>
        public int LocalPort { get { return ((IPEndPoint)socket.LocalEndPoint).Port; } }
        /// <summary>State datagrams decoded so far.</summary>
        public long Received { get; private set; }
        /// <summary>Datagrams on the port that were not state datagrams of this format.</summary>
        public long Rejected { get; private set; }
        /// <summary>The newest state received, however old; null before the first.</summary>
        public PlateState Latest { get { return Tracker.Latest; } }
        public Freshness Freshness { get { return Tracker.FreshnessAt(clockMs()); } }

        /// <summary>Waits at most timeoutMs for the next state datagram; null if none
        /// came.</summary>
        public PlateState Receive(int timeoutMs)
        {
            long deadline = clockMs() + timeoutMs;
            while (true) {
                long remaining = deadline - clockMs();
                if (remaining <= 0)
                    return null;
                if (!socket.Poll((int)Math.Min(remaining * 1000, int.MaxValue), SelectMode.SelectRead))
                    return null;
                PlateState state = TakeOne();
                if (state != null)
                    return state;
            }
        }

        /// <summary>Takes every datagram waiting, without blocking; returns the newest, or
        /// null when none waited. Call it once per game frame (Update in Unity).</summary>
        public PlateState Poll()
        {
            PlateState newest = null;
            // Not Available: it counts the bytes of the datagram at the head of the queue, so an
            // empty datagram there would read as an empty queue for good.
            while (socket.Poll(0, SelectMode.SelectRead)) {
                PlateState state = TakeOne();
                if (state != null)
                    newest = state;
            }
            return newest;
        }

        /// <summary>Sends one status datagram (Protocol.DefaultStatus when values is null).
        /// Like the bridge's own datagrams it is not acknowledged.</summary>
        public void SendStatus(float[] values = null)
        {
            socket.SendTo(Protocol.EncodeStatus(values ?? Protocol.DefaultStatus), statusEndPoint);
        }

        public void Dispose()
        {
            socket.Close();
        }

        // Two holders of one port would not share the datagrams: the newest takes them all and
        // the other goes silent. So the port is taken for this socket alone: Windows lets a
        // later socket take over a port unless the first holds it exclusively, and Mono sets
        // SO_REUSEADDR on every new socket, which on Linux lets a second socket with the
        // option bind beside the first. With the option cleared before the bind, neither can.
        static void BindExclusively(Socket socket, IPEndPoint endPoint)
        {
            try {
                socket.ExclusiveAddressUse = true;
            } catch (SocketException) {
                // Not offered here; the cleared SO_REUSEADDR below is what counts.
            } catch (PlatformNotSupportedException) {
            }
            socket.SetSocketOption(SocketOptionLevel.Socket, SocketOptionName.ReuseAddress, false);
            socket.Bind(endPoint);
        }

        // Takes the datagram at the head of the queue, whatever it holds; null unless it is a
        // state datagram.
        PlateState TakeOne()
        {
            int length;
            try {
                length = socket.Receive(buffer);
            } catch (SocketException e) {
                // Windows reports a datagram longer than the buffer as an error, after taking
                // it off the queue (Linux cuts it to the buffer's length).
                if (e.SocketErrorCode == SocketError.MessageSize) {
                    Rejected++;
                    return null;
                }
                // No datagram was taken: Windows reports the ICMP "port unreachable" of an
                // earlier SendStatus (the bridge not running) on the next receive.
                if (e.SocketErrorCode == SocketError.ConnectionReset)
                    return null;
                throw;
            }
            PlateState state = PlateState.TryDecode(buffer, length);
            if (state == null) {
                Rejected++;
                return null;
            }
            Received++;
            Tracker.Update(state, clockMs());
            return state;
        }
    }
}
