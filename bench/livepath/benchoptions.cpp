/*
 * Turns the benchmark's command line into a filled BenchOptions, or ends the process with a
 * message on stderr. The options are declared to QCommandLineParser, which processes the
 * arguments; the values are then copied out one by one, the numbers by way of positive(). Both
 * positive() and the closing check on the required paths end in fail(), so a caller that gets a
 * result back has the two program paths and numbers that parsed.
 */
#include "benchoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {
// Exit status 2 keeps a usage mistake apart from the 0, 1 and 77 that the help text gives for
// --smoke. Being noreturn, it lets callers carry on without an else branch.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "veltra-bench: %s\n", qPrintable(message));
    std::exit(2);
}

double positive(const QCommandLineParser &parser, const QString &name)
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value <= 0.0)
        fail(QStringLiteral("--%1 needs a positive number").arg(name));
    return value;
}
} // namespace

BenchOptions parseBenchOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Benchmarks the live path: the bridge on the receiver simulator, a recorder on the "
        "game's port, socat relaying the same stream, every core loaded, and the game's status "
        "port flooded; writes "
        "performance.md and latency.png.\n"
        "--smoke runs a few seconds at 1000 frames/s and checks only that data flowed at "
        "about 200 datagrams a second (exit 0 pass, 1 fail, 77 port taken)."));
    parser.addHelpOption();
    parser.addOptions({
        { QStringLiteral("veltra"), QStringLiteral("The bridge."), QStringLiteral("PATH") },
        { QStringLiteral("sim"), QStringLiteral("The receiver simulator."),
            QStringLiteral("PATH") },
        { QStringLiteral("cycle"), QStringLiteral("The in-process cycle counter."),
            QStringLiteral("PATH") },
        { QStringLiteral("shim"), QStringLiteral("The counting allocator (shared library)."),
            QStringLiteral("PATH") },
        { QStringLiteral("floor"),
            QStringLiteral("The cycle's system work alone (veltra-bench-floor)."),
            QStringLiteral("PATH") },
        { QStringLiteral("out-dir"), QStringLiteral("Write performance.md and latency.png here."),
            QStringLiteral("DIR") },
        { QStringLiteral("work-dir"), QStringLiteral("Scratch directory."), QStringLiteral("DIR") },
        { QStringLiteral("seconds"), QStringLiteral("Length of each idle run (60)."),
            QStringLiteral("S"), QStringLiteral("60") },
        { QStringLiteral("load-seconds"),
            QStringLiteral("Length of each loaded run and of the flooded one (30)."),
            QStringLiteral("S"), QStringLiteral("30") },
        { QStringLiteral("socat-seconds"), QStringLiteral("Length of each socat run (20)."),
            QStringLiteral("S"), QStringLiteral("20") },
        { QStringLiteral("beside-seconds"),
            QStringLiteral("Length of the run with the bare loop beside the bridge (60)."),
            QStringLiteral("S"), QStringLiteral("60") },
        { QStringLiteral("count-seconds"),
            QStringLiteral("Length of each window of system-call and instruction counts (10)."),
            QStringLiteral("S"), QStringLiteral("10") },
        { QStringLiteral("bind-wait"), QStringLiteral("Seconds to wait for the game's port (180)."),
            QStringLiteral("S"), QStringLiteral("180") },
        { QStringLiteral("smoke"), QStringLiteral("A few seconds, sanity checks only.") },
    });
    // process() skips the first argument as the program's name. It prints and exits by itself on
    // --help or an unknown option, so the code below sees neither.
    parser.process(arguments);
    BenchOptions o;
    o.veltra = parser.value(QStringLiteral("veltra"));
    o.sim = parser.value(QStringLiteral("sim"));
    o.cycle = parser.value(QStringLiteral("cycle"));
    o.shim = parser.value(QStringLiteral("shim"));
    o.floor = parser.value(QStringLiteral("floor"));
    o.outDir = parser.value(QStringLiteral("out-dir"));
    o.workDir = parser.value(QStringLiteral("work-dir"));
    // An option left out yields the default text declared above, such as "60", so the initialisers
    // in BenchOptions are overwritten here. A new default has to go into the declaration, its
    // description and the struct.
    o.seconds = positive(parser, QStringLiteral("seconds"));
    o.loadSeconds = positive(parser, QStringLiteral("load-seconds"));
    o.socatSeconds = positive(parser, QStringLiteral("socat-seconds"));
    o.besideSeconds = positive(parser, QStringLiteral("beside-seconds"));
    o.countSeconds = positive(parser, QStringLiteral("count-seconds"));
    // The fraction is cut off: 2.9 becomes 2 seconds.
    o.bindWaitSeconds = int(positive(parser, QStringLiteral("bind-wait")));
    o.smoke = parser.isSet(QStringLiteral("smoke"));
    // Checked last, so a bad number is reported before a missing path.
    if (o.veltra.isEmpty() || o.sim.isEmpty())
        fail(QStringLiteral("--veltra and --sim are required"));
    return o;
}
