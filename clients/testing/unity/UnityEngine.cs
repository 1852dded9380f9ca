// Stands in for the few engine types PlateInput.cs uses, so that it compiles and runs outside
// Unity (UnityEngine.dll in the tests). Only what the component touches, with the engine's
// names and meanings.

using System;
using System.IO;

namespace UnityEngine
{
    public class Object
    {
    }

    public class Component : Object
    {
    }

    public class Behaviour : Component
    {
        public bool enabled { get; set; }
    }

    public class MonoBehaviour : Behaviour
    {
    }

    public static class Application
    {
        static string dataPath;

        // The engine's per-user folder for the game's files; on Linux the player uses
        // $XDG_CONFIG_HOME/unity3d/<company>/<product>.
        public static string persistentDataPath
        {
            get {
                if (dataPath == null) {
                    string config = Environment.GetEnvironmentVariable("XDG_CONFIG_HOME");
                    if (string.IsNullOrEmpty(config))
                        config = Path.Combine(Environment.GetEnvironmentVariable("HOME") ?? ".",
                            ".config");
                    dataPath = Path.Combine(config, "unity3d", "Veltra", "StubGame");
                    Directory.CreateDirectory(dataPath);
                }
                return dataPath;
            }
        }

        // Set by Quit; the player ends its loop at the end of the frame.
        public static bool QuitRequested { get; private set; }

        public static void Quit()
        {
            QuitRequested = true;
        }
    }

    public static class Debug
    {
        public static void Log(object message)
        {
            Console.WriteLine(message);
        }

        public static void LogError(object message)
        {
            Console.WriteLine("error: " + message);
        }
    }
}
