// A stand-in for the Unity player, enough to run PlateInput.cs as the bridge's game: one
// component, its messages called by name as the engine calls them (OnEnable, Update once a
// frame, and at a quit OnApplicationQuit, then OnDisable), and SIGTERM, SIGINT or SIGHUP
// turned into Application.Quit, which is what a game needs of its engine on Linux.
// Prints "player: live, serial number N" when the data become current (or their serial
// number changes) and once a second the frame count; after the quit it checks that the
// session was saved. Exits 0 when it was.

using System;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Reflection;
using System.Threading;
using Mono.Unix;
using Mono.Unix.Native;
using UnityEngine;
using Veltra.GameLink;

static class StubPlayer
{
    const int FrameMs = 16;
    const int ReportFrames = 60;

    static void Send(object component, string message)
    {
        MethodInfo method = component.GetType().GetMethod(message,
            BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
        if (method != null)
            method.Invoke(component, null);
    }

    static int Main(string[] args)
    {
        if (args.Length == 1 && args[0] == "--port-taken")
            return PortTaken();
        UnixSignal[] endSignals = { new UnixSignal(Signum.SIGTERM), new UnixSignal(Signum.SIGINT),
            new UnixSignal(Signum.SIGHUP) };
        string saved = Path.Combine(Application.persistentDataPath, PlateInput.SessionFile);
        File.Delete(saved);

        var input = new PlateInput();
        input.enabled = true;
        Send(input, "OnEnable");
        string shown = null;
        for (long frame = 1; !Application.QuitRequested; ++frame) {
            Send(input, "Update");
            string now = input.Live ? "player: live, serial number " + input.Plate.SerialNumber
                                    : null;
            if (now != null && now != shown)
                Console.WriteLine(now);
            shown = now;
            if (frame % ReportFrames == 0)
                Console.WriteLine("player: frame {0}, live {1}", frame, input.Live);
            UnixSignal signal = endSignals.FirstOrDefault(s => s.IsSet);
            if (signal != null) {
                Console.WriteLine("player: {0}, quitting", signal.Signum);
                Application.Quit();
            }
            Thread.Sleep(FrameMs); // the frame's rendering
        }
        Send(input, "OnApplicationQuit");
        Send(input, "OnDisable");

        if (!File.Exists(saved) || !File.ReadAllText(saved).StartsWith("frames ")) {
            Console.WriteLine("player: FAIL: the session was not saved to " + saved);
            return 1;
        }
        Console.WriteLine("player: saved session: " + File.ReadAllText(saved).Replace('\n', ','));
        File.Delete(saved);
        return 0;
    }

    // The game's port held by another program: the component says so instead of a frozen
    // player, and its frames go on.
    static int PortTaken()
    {
        using (var holder
               = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp)) {
            holder.Bind(new IPEndPoint(IPAddress.Loopback, Protocol.StatePort));
            var input = new PlateInput();
            Send(input, "OnEnable");
            Send(input, "Update");
            Send(input, "OnDisable");
            bool told = input.LinkProblem != null && input.LinkProblem.Contains("taken")
                && input.Plate == null && !input.Live;
            Console.WriteLine("player: {0}: {1}", told ? "ok" : "FAIL", input.LinkProblem);
            return told ? 0 : 1;
        }
    }
}
