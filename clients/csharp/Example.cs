// A minimal game loop on the Veltra bridge: one line a second with the rate, the freshness and
// the newest values, and one status datagram a second. Ends after the number of seconds given
// as its first argument (none or 0: never), or when asked to end, and then "saves": it prints
// a line with what the session held, as a real game would write the patient's training data.
//
// Asked to end: on Windows by Ctrl+C or Ctrl+Break, or by the close request (WM_CLOSE) that
// the bridge posts to the game's main thread; under Mono on Linux and macOS by SIGTERM (what
// the bridge sends), SIGINT or SIGHUP, which ExampleUnix.cs watches with Mono.Posix. Built
// without ExampleUnix.cs (where Mono.Posix is missing), the signals end it at once, unsaved.

using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Runtime.InteropServices;
using Veltra.GameLink;

static partial class Example
{
    const int FrameMs = 16; // the game's own frame period
    const int ReportMs = 1000;

    static int Main(string[] args)
    {
        double seconds = args.Length > 0 ? double.Parse(args[0]) : 0;
        int port = args.Length > 1 ? int.Parse(args[1]) : Protocol.StatePort;
        // Each source of an end request, looked at once per frame: the reason, or null.
        var endRequests = new List<Func<string>>();
        WatchUnixSignals(endRequests);
        if (Environment.OSVersion.Platform == PlatformID.Win32NT)
            WatchWindowsRequests(endRequests);
        string endReason = null;

        Stopwatch clock = Stopwatch.StartNew();
        using (var bridge = new BridgeClient(port)) {
            long nextReport = 0, counted = 0;
            while (seconds <= 0 || clock.Elapsed.TotalSeconds < seconds) {
                endReason = endRequests.Select(asked => asked()).FirstOrDefault(r => r != null);
                if (endReason != null)
                    break;
                // A real game renders here; the wait for datagrams stands in for the frame.
                bridge.Receive(FrameMs);
                bridge.Poll();
                if (clock.ElapsedMilliseconds < nextReport)
                    continue;
                PlateState state = bridge.Latest;
                long rate = (bridge.Received - counted) * 1000 / ReportMs;
                counted = bridge.Received;
                if (state == null || bridge.Freshness == Freshness.Silent)
                    Console.WriteLine("{0} datagrams/s, silent: is the bridge running?", rate);
                else
                    Console.WriteLine("{0} datagrams/s, {1}, values {2}, signals A {3} B {4}, serial {5}",
                        rate, bridge.Freshness, string.Join(" ", state.Values.Select(v => v.ToString("F2"))),
                        state.SignalA, state.SignalB, state.SerialNumber);
                bridge.SendStatus(Protocol.DefaultStatus);
                nextReport += ReportMs;
            }
            // The bridge stops sending within about 20 ms of its request: from here on the
            // link goes silent, which is expected now and no fault to show the player.
            Console.WriteLine("session saved: {0} datagrams, {1} rejected, ended {2}",
                bridge.Received, bridge.Rejected,
                endReason != null ? "on request (" + endReason + ")" : "after " + seconds + " s");
        }
        return 0;
    }

    // In ExampleUnix.cs; without it this call is left out.
    static partial void WatchUnixSignals(List<Func<string>> endRequests);

    const uint WM_CLOSE = 0x0010;
    const uint PM_REMOVE = 0x0001;
    // PeekMessage's window for the messages posted to the thread itself.
    static readonly IntPtr ThreadMessages = new IntPtr(-1);

    [StructLayout(LayoutKind.Sequential)]
    struct Message
    {
        public IntPtr Window;
        public uint Id;
        public IntPtr WParam;
        public IntPtr LParam;
        public uint Time;
        public int X;
        public int Y;
    }

    [DllImport("user32.dll")]
    static extern bool PeekMessageW(out Message message, IntPtr window, uint first, uint last,
        uint remove);

    static void WatchWindowsRequests(List<Func<string>> endRequests)
    {
        string consoleKey = null;
        Console.CancelKeyPress += (sender, e) => {
            // Noted, not obeyed here: the game loop ends the game in its own time.
            e.Cancel = true;
            consoleKey = e.SpecialKey == ConsoleSpecialKey.ControlBreak ? "Ctrl+Break" : "Ctrl+C";
        };
        endRequests.Add(() => consoleKey);
        // A console program has no window for the bridge's WM_CLOSE; the bridge also posts it
        // to the program's main thread (as QProcess::terminate does). Windows gives a thread
        // its message queue at its first call into user32: this first look makes it, before
        // the bridge could post. A game with a window of its own gets WM_CLOSE there instead.
        Message message;
        PeekMessageW(out message, ThreadMessages, WM_CLOSE, WM_CLOSE, PM_REMOVE);
        endRequests.Add(() =>
            PeekMessageW(out message, ThreadMessages, WM_CLOSE, WM_CLOSE, PM_REMOVE)
                ? "WM_CLOSE" : null);
    }
}
