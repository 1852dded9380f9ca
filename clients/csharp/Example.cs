// A minimal game loop on the Veltra bridge: one line a second with the rate, the freshness and
// the newest values, and one status datagram a second. Ends after the number of seconds given
// as its argument (none: runs until Ctrl+C).

using System;
using System.Diagnostics;
using System.Linq;
using Veltra.GameLink;

static class Example
{
    const int FrameMs = 16; // the game's own frame period
    const int ReportMs = 1000;

    static int Main(string[] args)
    {
        double seconds = args.Length > 0 ? double.Parse(args[0]) : 0;
        Stopwatch clock = Stopwatch.StartNew();
        using (var bridge = new BridgeClient()) {
            long nextReport = 0, counted = 0;
            while (seconds <= 0 || clock.Elapsed.TotalSeconds < seconds) {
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
        }
        return 0;
    }
}
