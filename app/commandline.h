#pragma once

#include "portdiscovery.h"

#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace commandline {

// The bridge's exit codes, as --help and the README give them.
enum ExitCode : int {
    // The game ended with 0, the window was closed, or the system asked the run to end
    // (SIGTERM, SIGINT or SIGHUP; on Windows Ctrl+C, closing the console, logging off).
    ExitOrdinary = 0,
    ExitBadCommandLine = 1,
    // The run ended on the receiver error box.
    ExitReceiverError = 2,
    // The game could not be started, or it ended with a non-zero exit code or a crash.
    ExitGameError = 3,
    // Another bridge of this user session was running: this one touched nothing.
    ExitAlreadyRunning = 4,
};

// What an exit code means, in the words --help gives it, for the run's summary.
QString exitMeaning(int code);

// Whose ways --help describes: how a run is ended and what ends it differ.
enum class Platform { Unix, Windows };

// The platform the bridge was built for.
Platform hostPlatform();

// What the arguments ask for, decided before any application object exists: a window needs
// a display, and neither a bad command line nor --help, --version, --list-ports, --diagnose
// or --export may need one.
struct Request
{
    enum Action { Run, Help, Version, ListPorts, Diagnose, Export, Invalid };
    Action action = Run;
    QString error; // for Invalid: what is wrong, one sentence
};

// Adds the bridge's options (and --help, --version, and Qt's own window-system options,
// which QApplication takes out of the arguments itself) to the parser.
void addOptions(QCommandLineParser &parser);

// arguments as main() got them, the program first.
Request check(const QStringList &arguments);

// The arguments main() got, before an application object can decode them.
QStringList argumentsOf(int argc, char **argv);

// What a bad command line prints: the error and where to find the options.
QString usageError(const QString &programName, const QString &error);

// The part of --help after the options: the game and its search order, how a run is ended,
// the one bridge at a time, the ports, the log file, the exit codes and the environment, as
// they are on the platform.
QString helpDetails(
    const QString &defaultLogPath, const QString &bridgeDirectory, Platform platform);

// The text of --list-ports: every port with its ids, busy state and which one is chosen.
QString describePorts(const QList<PortDescription> &ports);

// The text of --list-ports --port NAME, given what discovery found under that name: the port as
// describePorts shows it, or that it does not exist (as the receiver error box says it).
QString describeNamedPort(const QString &name, const QList<PortDescription> &ports);

} // namespace commandline
