// The end of Example.cs under Mono on Linux and macOS: SIGTERM, SIGINT and SIGHUP through
// Mono.Posix (Debian: libmono-posix4.0-cil), since .NET Standard 2.0 has no signal API and
// Mono runs no ProcessExit handler on SIGTERM. Build with -r:Mono.Posix.dll.

using System;
using System.Collections.Generic;
using System.Linq;
using Mono.Unix;
using Mono.Unix.Native;

static partial class Example
{
    static partial void WatchUnixSignals(List<Func<string>> endRequests)
    {
        if (Environment.OSVersion.Platform != PlatformID.Unix
            && Environment.OSVersion.Platform != PlatformID.MacOSX)
            return;
        // A UnixSignal only notes the signal; the game loop looks at it once per frame.
        UnixSignal[] signals = { new UnixSignal(Signum.SIGTERM), new UnixSignal(Signum.SIGINT),
            new UnixSignal(Signum.SIGHUP) };
        endRequests.Add(() => signals.Where(s => s.IsSet).Select(s => s.Signum.ToString())
                .FirstOrDefault());
    }
}
