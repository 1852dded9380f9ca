// A Unity component on the C# client: put it with VeltraClient.cs anywhere under Assets/ and
// add it to a GameObject of the first scene. It reads the plate every frame, tells the game
// whether the data are current, and saves the session when the game quits, also when the
// bridge ends the run (docs/game-protocol.md, "How a run ends").

using System;
using System.IO;
using System.Net.Sockets;
using UnityEngine;
using Veltra.GameLink;

// Reads the plate every frame; Live is false while the data are not current (pause the game).
public class PlateInput : MonoBehaviour
{
    public const string SessionFile = "veltra-session.txt";

    BridgeClient bridge;
    long frames;
    long liveFrames;

    /// <summary>The newest state, however old; null before the first.</summary>
    public PlateState Plate { get; private set; }
    /// <summary>Whether Plate is current: move the player only then.</summary>
    public bool Live { get; private set; }
    /// <summary>Why there are no data at all (port taken), for the player to read; null when
    /// the link is up.</summary>
    public string LinkProblem { get; private set; }

    void OnEnable()
    {
        try {
            bridge = new BridgeClient(silenceTimeoutMs: 250, repeatLimit: 20);
            LinkProblem = null;
        } catch (SocketException e) {
            // Another program holds 65420: a second copy of the game, or one an earlier bridge
            // left running. Going on would only show a frozen player.
            LinkProblem = "The plate's port 127.0.0.1:" + Protocol.StatePort
                + " is taken by another program (" + e.SocketErrorCode
                + "): close the other copy of the game.";
            Debug.LogError("PlateInput: " + LinkProblem);
        }
    }

    void Update()
    {
        if (bridge == null)
            return;
        PlateState newest = bridge.Poll(); // every datagram waiting; the newest one
        if (newest != null)
            Plate = newest;
        Live = bridge.Freshness == Freshness.Fresh;
        frames++;
        if (Live)
            liveFrames++;
        // Plate.Values[0..5], Plate.SignalA, Plate.SerialNumber ...
    }

    // Unity calls this on every ordinary quit: Application.Quit, the window closed (on Windows
    // the bridge's WM_CLOSE does that), and where the player turns SIGTERM into a quit, the
    // bridge's end of a run on Linux and macOS. The bridge ends the game by force 5 s after
    // its request, and stops sending within about 20 ms of it, so the link goes Silent now:
    // that is the end of the run, not a lost bridge.
    void OnApplicationQuit()
    {
        string path = Path.Combine(Application.persistentDataPath, SessionFile);
        File.WriteAllText(path, string.Format("frames {0}\nlive frames {1}\nserial number {2}\n",
            frames, liveFrames, Plate != null ? Plate.SerialNumber : 0));
        Debug.Log("PlateInput: session saved to " + path);
    }

    void OnDisable()
    {
        if (bridge != null)
            bridge.Dispose();
        bridge = null;
    }
}
