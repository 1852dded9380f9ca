/*
 * Defines the program's options, checks a command line against them and composes the texts about
 * them: the help details, usage errors, port lists and the meanings of exit codes. check() fills a
 * parser of its own through addOptions() and returns a Request that holds either the action asked
 * for or Invalid with one error message. It works on a plain list of strings, which argumentsOf()
 * makes from argv, so it can run before an application object exists. The port texts are built
 * from descriptions the caller passes in, and the results go back as strings for the caller to
 * print.
 */
#include "commandline.h"

#include "bprocessrunner.h"
#include "diagnosis.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace commandline {

namespace {

    // Qt's own options for the window system (QGuiApplication and QApplication), with a
    // value and without; QApplication removes them from the arguments before the bridge
    // reads them, but they must pass the check that comes first.
    const char *const QtOptionsWithValue[] = { "platform", "platformpluginpath", "platformtheme",
        "plugin", "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
        "style", "stylesheet", "display", "geometry", "title", "name" };
    // Kept apart from the options with a value because the parser takes whatever argument follows
    // such an option as its value: listed above, "-reverse --port x" would lose its --port.
    const char *const QtFlags[] = { "reverse", "widgetcount" };

    // Options whose value names something and so may not be empty.
    const char *const OptionsNamingSomething[]
        = { "port", "log-file", "screenshot", "record", "replay", "export" };
    // The simulated receiver's options, each a count of milliseconds.
    const char *const SimulationDurations[] = { "simulate-unplug", "simulate-unplugged-for" };
    // Includes simulate-no-serial, which takes no value and so is missing from the durations. An
    // option added to the simulator belongs here, and in the durations as well if it counts
    // milliseconds.
    const char *const SimulationOptions[]
        = { "simulate-no-serial", "simulate-unplug", "simulate-unplugged-for" };

    // These free functions have no QObject class to give them a translation context, so they share
    // the context "main". Without a translation the English text comes back unchanged.
    QString tr(const char *text)
    {
        return QCoreApplication::translate("main", text);
    }

    // What is wrong with the choice of the receiver's source, one sentence; empty when nothing.
    QString sourceConflict(const QCommandLineParser &parser)
    {
        const bool replay = parser.isSet(QStringLiteral("replay"));
        const bool simulate = parser.isSet(QStringLiteral("simulate"));
        if (replay && simulate)
            return tr("'--replay' and '--simulate' cannot be used together.");
        // The test above has ruled out both sources at once, so if replay is not set here,
        // simulate is, and the message names the right one.
        if ((replay || simulate) && parser.isSet(QStringLiteral("port")))
            return tr("'--%1' takes the place of a port: leave out '--port'.")
                .arg(replay ? QStringLiteral("replay") : QStringLiteral("simulate"));
        if (parser.isSet(QStringLiteral("loop")) && !replay)
            return tr("'--loop' goes with '--replay'.");
        for (const char *name : SimulationOptions) {
            if (parser.isSet(QString::fromLatin1(name)) && !simulate)
                return tr("'--%1' goes with '--simulate'.").arg(QString::fromLatin1(name));
        }
        // The loop has already made sure that --simulate is there, so only the missing unplug time
        // is left to report: "--simulate --simulate-unplugged-for 500" is refused here.
        if (parser.isSet(QStringLiteral("simulate-unplugged-for"))
            && !parser.isSet(QStringLiteral("simulate-unplug")))
            return tr("'--simulate-unplugged-for' goes with '--simulate-unplug'.");
        for (const char *name : SimulationDurations) {
            const QString option = QString::fromLatin1(name);
            if (!parser.isSet(option))
                continue;
            // toLongLong() leaves number false for text, for an empty value and for one too large
            // for 64 bits. So "0" passes, while "2s", "-5" and "" are refused, and the durations
            // need no place in OptionsNamingSomething.
            bool number = false;
            const qint64 ms = parser.value(option).toLongLong(&number);
            if (!number || ms < 0)
                return tr("'--%1' needs a number of milliseconds, not '%2'.")
                    .arg(option, parser.value(option));
        }
        return QString();
    }

} // namespace

// A caller that parses the arguments again with its own parser gets the same options from here.
// Names must differ across all the lists, Qt's included: addOption() refuses a name that is
// already defined.
void addOptions(QCommandLineParser &parser)
{
    // -platform, -style: Qt's options take a single dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        tr("Bridges a balance-plate receiver to the game over local UDP."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({ QStringLiteral("port"),
        tr("Use the serial port <name> (a device path or port name) as "
           "the receiver, without USB discovery."),
        QStringLiteral("name") });
    parser.addOption({ QStringLiteral("no-reconnect"),
        tr("When the receiver is lost, do not look for it again: keep sending the last "
           "data until the end of the run.") });
    parser.addOption({ QStringLiteral("list-ports"),
        tr("List the serial ports, mark the one taken for the receiver, "
           "and exit.") });
    parser.addOption({ QStringLiteral("diagnose"),
        tr("Check the receiver, its access and stream, the UDP ports, the game and the log "
           "file once, print a report for support, and exit (codes below); needs no game "
           "and no display.") });
    parser.addOption({ QStringLiteral("record"),
        tr("Record the session to <file>: the receiver's bytes and the commands with their "
           "times, the game's status datagrams and the serial number (docs/recording.md)."),
        QStringLiteral("file") });
    parser.addOption({ QStringLiteral("replay"),
        tr("Play the recording <file> as the receiver, at its recorded pace, in place of a "
           "port; the run ends at its end."),
        QStringLiteral("file") });
    parser.addOption({ QStringLiteral("loop"),
        tr("With --replay: start the recording over at its end instead of ending the run.") });
    parser.addOption({ QStringLiteral("simulate"),
        tr("Use the built-in simulated receiver (serial number 123456, 1000 frames/s) in "
           "place of a port; needs no hardware.") });
    parser.addOption({ QStringLiteral("simulate-no-serial"),
        tr("With --simulate: the receiver never answers the serial-number query.") });
    parser.addOption({ QStringLiteral("simulate-unplug"),
        tr("With --simulate: pull the cable <ms> milliseconds after the port opens."),
        QStringLiteral("ms") });
    parser.addOption({ QStringLiteral("simulate-unplugged-for"),
        tr("With --simulate-unplug: plug it in again after <ms> milliseconds (3000 unless "
           "given)."),
        QStringLiteral("ms") });
    // The option's value is the recording only; the CSV file is a positional argument, which
    // check() insists on.
    parser.addOption({ QStringLiteral("export"),
        tr("Write the frames of the recording <file> as CSV to the file named after it, "
           "one row per frame, and exit."),
        QStringLiteral("file") });
    parser.addOption({ QStringLiteral("log-file"),
        tr("Copy the diagnostics to <path> in place of the default log file (below); "
           "standard error gets them too."),
        QStringLiteral("path") });
    // For the documentation's pictures.
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
        QStringLiteral("Save a PNG of the window to <file> after 1.5 s."), QStringLiteral("file"));
    screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(screenshot);
    for (const char *name : QtOptionsWithValue) {
        // The value name appears in no help text, but it is what makes the parser expect a value;
        // the flags below are built without one.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : QtFlags) {
        QCommandLineOption option(QString::fromLatin1(name), QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// Returns at the first fault, and looks for faults before it looks at the action. So "--help
// --loop" is Invalid, because --loop lacks --replay, and shows no help.
Request check(const QStringList &arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    // A command line with no action option leaves action at the value Request starts with, which
    // then stands for an ordinary run.
    Request request;
    // parse() only reports an error, where process() would print it and exit the program itself;
    // the caller decides how to show it.
    if (!parser.parse(arguments)) {
        request.action = Request::Invalid;
        request.error = parser.errorText();
        return request;
    }
    const QStringList extra = parser.positionalArguments();
    // "--export a.rec out.csv" leaves out.csv as the one positional argument. With none there is
    // no file to write, and with two it is unclear which is meant. Since export is settled here,
    // the next test can refuse positional arguments for everything else.
    if (parser.isSet(QStringLiteral("export")) && extra.size() != 1) {
        request.action = Request::Invalid;
        request.error = tr("'--export' needs the recording and then the CSV file to write.");
        return request;
    }
    if (!extra.isEmpty() && !parser.isSet(QStringLiteral("export"))) {
        request.action = Request::Invalid;
        // The message supplies the outer quotes and the separator the inner ones, so a and b come
        // out as 'a' 'b'.
        request.error = extra.size() == 1
            ? tr("Unexpected argument '%1'.").arg(extra.first())
            : tr("Unexpected arguments '%1'.").arg(extra.join(QStringLiteral("' '")));
        return request;
    }
    // The parser accepts "--port=" because a value was given, though an empty one. value() returns
    // the last one given, so of a repeated option only the last value is tested.
    for (const char *name : OptionsNamingSomething) {
        const QString option = QString::fromLatin1(name);
        if (parser.isSet(option) && parser.value(option).isEmpty()) {
            request.action = Request::Invalid;
            request.error = tr("Empty value for '--%1'.").arg(option);
            return request;
        }
    }
    const QString conflict = sourceConflict(parser);
    if (!conflict.isEmpty()) {
        request.action = Request::Invalid;
        request.error = conflict;
        return request;
    }
    // The order of the tests is the precedence: "--version --list-ports" shows the version.
    // help-all is searched for among the names given, because isSet() prints a warning about an
    // option the parser does not define.
    if (parser.isSet(QStringLiteral("help"))
        || parser.optionNames().contains(QStringLiteral("help-all")))
        request.action = Request::Help;
    else if (parser.isSet(QStringLiteral("version")))
        request.action = Request::Version;
    else if (parser.isSet(QStringLiteral("list-ports")))
        request.action = Request::ListPorts;
    else if (parser.isSet(QStringLiteral("diagnose")))
        request.action = Request::Diagnose;
    else if (parser.isSet(QStringLiteral("export")))
        request.action = Request::Export;
    return request;
}

// Keeps argv[0] in front, since parse() takes the first entry for the program's name and skips it.
// The bytes are decoded with the system's local encoding.
QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString usageError(const QString &programName, const QString &error)
{
    // Both places of %1 get the program's name. Passing the two strings in one arg() call matters:
    // an error that quotes an argument such as "%2" is inserted as it is and not filled in again.
    return tr("%1: %2\nRun '%1 --help' for the options.\n").arg(programName, error);
}

Platform hostPlatform()
{
    return VELTRA_HOST_WINDOWS ? Platform::Windows : Platform::Unix;
}

QString helpDetails(
    const QString &defaultLogPath, const QString &bridgeDirectory, Platform platform)
{
    // The platform is a parameter, not a compile-time choice, so the help of either system can be
    // produced on any host; hostPlatform() gives the one this build is for.
    const bool windows = platform == Platform::Windows;
    // An empty path means that there is no default log file, and the help says so instead of
    // showing a blank line.
    const QString logFile = defaultLogPath.isEmpty() ? tr("none: this user has no home folder")
                                                     : QDir::toNativeSeparators(defaultLogPath);
    const QString gameAskedToEnd
        = windows ? tr("(the close request to its windows)") : tr("(SIGTERM to its process group)");
    const QString endingARun = windows
        ? tr("  Close the window, or end the game. Started from a console, Ctrl+C, Ctrl+Break\n"
             "  or closing the console ends it the same orderly way; so do logging off and\n"
             "  shutting down.\n")
        : tr("  Close the window, or end the game. SIGTERM, SIGINT (Ctrl+C) or SIGHUP end it\n"
             "  the same orderly way.\n");
    const QString ordinaryEnd = windows
        ? tr("     or Ctrl+C, Ctrl+Break, closing the console, logging off or shutting down\n"
             "     ended the run\n")
        : tr("     or SIGTERM, SIGINT or SIGHUP ended the run\n");
    // Holds a %1 of its own, which must be filled with the exit code before the text goes into the
    // template below. Left open, it would be the lowest placeholder for the second arg() call
    // there and shift the exit codes by one.
    const QString oneBridge = windows
        ? tr("  One Veltra runs at a time in a Windows session: another one started beside it\n"
             "  says so and exits with code %1, touching neither the receiver nor the game.\n")
        : tr("  One Veltra runs at a time for a user: another one started beside it says so\n"
             "  and exits with code %1, touching neither the receiver nor the game. The lock\n"
             "  is veltra.lock in XDG_RUNTIME_DIR (else in the folder veltra-<uid> of the\n"
             "  temporary folder); the system releases it when Veltra ends, however it ends.\n");
    // Ends with its own line break, so where it is empty the help has no blank line in its place.
    const QString logFolders
        = windows ? QString() : tr("  HOME, XDG_DATA_HOME  where the log file goes\n");
    // One arg() call takes at most nine strings here, so the first fills %1 to %9 and the second
    // %10 to %14; a new placeholder has to keep both groups in order. The exit codes and the grace
    // time come from constants, while the USB ids, baud rate, UDP ports and log size are plain
    // text that must be changed by hand along with the code. The grace time is divided as an
    // integer: 2500 ms would read as 2 s.
    return tr("\n"
              "The game:\n"
              "  %1 is started once the receiver is set up. It is looked for in this\n"
              "  program's folder,\n"
              "    %2\n"
              "  then in the absolute folders of PATH, in order, never in the current folder.\n"
              "  When it ends, the bridge ends. At the end of a run it is asked to end\n"
              "  %3 and killed if it still runs %4 s later.\n"
              "\n"
              "Ending a run:\n"
              "%5"
              "\n"
              "One at a time:\n"
              "%6"
              "\n"
              "Ports:\n"
              "  Receiver: the serial port with USB vendor 0403 and product 77aa (or 77a9),\n"
              "            unless --port names one; 921600 baud.\n"
              "  Game:     the plate data to UDP 127.0.0.1:65420 every 5 ms; the game's\n"
              "            status is heard on UDP 127.0.0.1:65422.\n"
              "\n"
              "Log file:\n"
              "  %7\n"
              "  (1 MiB at most, three older files kept beside it; --log-file names another)\n"
              "\n"
              "Exit codes:\n"
              "  %8  an ordinary end: the game ended with exit code 0, the window was closed,\n"
              "%9"
              "  %10  a bad command line\n"
              "  %11  the run ended on the receiver error box\n"
              "  %12  the game could not be started, or it ended with a non-zero exit code\n"
              "     or a crash\n"
              "  %13  another Veltra was running already: this one did nothing\n"
              "\n"
              "Environment:\n"
              "  PATH                 where the game is looked for after this program's folder\n"
              "  VELTRA_NO_REALTIME   1: no real-time scheduling for the acquisition thread\n"
              "  QT_QPA_PLATFORM      Qt's window system, for example offscreen without a\n"
              "                       display\n"
              "  QT_LOGGING_RULES     which diagnostics are written, for example\n"
              "                       \"veltra.daq.debug=false\"\n"
              "%14")
               .arg(QStringLiteral("VeltraS"), QDir::toNativeSeparators(bridgeDirectory),
                   gameAskedToEnd, QString::number(BProcessRunner::CloseGraceMs / 1000), endingARun,
                   oneBridge.arg(ExitAlreadyRunning), logFile, QString::number(ExitOrdinary),
                   ordinaryEnd)
               .arg(QString::number(ExitBadCommandLine), QString::number(ExitReceiverError),
                   QString::number(ExitGameError), QString::number(ExitAlreadyRunning), logFolders)
        + tr("\n"
             "--diagnose:\n"
             "  Lists the ports and the receiver a run would take (--port names one), checks\n"
             "  this user's access to it and whether another program holds it, opens it,\n"
             "  reads its serial number and measures 3 s of its stream (frames per second,\n"
             "  the share of 5 ms cycles with a new frame, bursts, the latency timer); then\n"
             "  the UDP ports, the game and the log file. Its exit codes, for the first\n"
             "  check that failed:\n")
        + diagnosis::exitCodesText();
}

// Four hexadecimal digits with leading zeros, then the decimal value: 0x0403 gives "0403 (1027)".
// A port without the id gives "none", which keeps it apart from an id of 0.
static QString hexAndDecimal(bool present, quint16 id)
{
    if (!present)
        return QStringLiteral("none");
    return QStringLiteral("%1 (%2)").arg(id, 4, 16, QLatin1Char('0')).arg(id);
}

// "busy", with the program holding the port where its lock file tells.
static QString busyText(const PortDescription &port)
{
    if (!port.busy)
        return QStringLiteral("free");
    // Without a positive process id the holder is unknown, and the text stops at "busy".
    if (port.holderPid <= 0)
        return QStringLiteral("busy");
    // The blank after the program belongs to its argument, so that a missing name leaves no gap:
    // "held by term pid 812" or "held by pid 812".
    return QStringLiteral("busy (held by %1pid %2)")
        .arg(port.holderProgram.isEmpty() ? QString() : port.holderProgram + QLatin1Char(' '))
        .arg(port.holderPid);
}

// An id counts only when its flag says that the port reported one. Either product will do, as both
// are variants of the receiver.
static bool hasReceiverIds(const PortDescription &port)
{
    return port.hasVendorIdentifier && port.vendorIdentifier == portdiscovery::ReceiverVendorId
        && port.hasProductIdentifier
        && (port.productIdentifier == portdiscovery::UartProductId
            || port.productIdentifier == portdiscovery::OtherProductId);
}

// What to do about ports the user may not open: the receiver's own udev rule, or else the
// group that owns serial devices.
static QString permissionHints(const QList<PortDescription> &ports)
{
    QStringList receiverPorts;
    bool otherPorts = false;
    for (const PortDescription &port : ports) {
        if (!port.permissionDenied)
            continue;
        // A port named with --port counts as the receiver's whatever its USB ids are, so its user
        // gets the advice that names the port.
        if (hasReceiverIds(port) || port.namedOnCommandLine)
            receiverPorts.append(
                port.systemLocation.isEmpty() ? port.portName : port.systemLocation);
        else
            otherPorts = true;
    }
    QString text;
    // Only one hint is given. If a receiver's port is refused, its advice stands alone even when
    // other ports are refused too; those get their general hint only when no receiver's port is
    // affected. With nothing refused the text stays empty.
    if (!receiverPorts.isEmpty())
        text += QStringLiteral(
            "No permission to open %1. Either:\n"
            "  - install the veltra package, whose udev rule gives access to the user logged\n"
            "    in at this computer, then unplug the receiver and plug it in again; or\n"
            "  - add yourself to the dialout group, then log out and in again:\n"
            "      sudo usermod -aG dialout \"$USER\"\n")
                    .arg(receiverPorts.join(QStringLiteral(", ")));
    else if (otherPorts)
        text += QStringLiteral(
            "Ports marked \"no permission\" open only for the dialout group; to use\n"
            "one, run: sudo usermod -aG dialout \"$USER\", then log out and in again.\n");
    return text;
}

QString describePorts(const QList<PortDescription> &ports)
{
    // A negative index means that no receiver was chosen. It matches no row in the loop, so none
    // gets a star, and the tests below keep it from being used as an index.
    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(ports);
    QString text;
    if (ports.isEmpty())
        text += QStringLiteral("No serial ports found.\n");
    for (int i = 0; i < ports.size(); ++i) {
        const PortDescription &port = ports.at(i);
        // A row reads, for example, "* ttyUSB0  (no description)" and below it "vendor 0403
        // (1027), product 77aa (30634), free, no permission". All seven strings go in with one
        // arg() call, so a percent sign in a device's description is left alone.
        text += QStringLiteral("%1 %2  %3\n    vendor %4, product %5, %6%7\n")
                    .arg(i == choice.index ? QStringLiteral("*") : QStringLiteral(" "),
                        port.portName,
                        port.description.isEmpty() ? QStringLiteral("(no description)")
                                                   : port.description,
                        hexAndDecimal(port.hasVendorIdentifier, port.vendorIdentifier),
                        hexAndDecimal(port.hasProductIdentifier, port.productIdentifier),
                        busyText(port),
                        port.permissionDenied ? QStringLiteral(", no permission") : QString());
    }
    // Tested first, because a port chosen by name need not be a receiver by its ids, and calling
    // it a UART or other variant could mislead.
    if (choice.index >= 0 && ports.at(choice.index).namedOnCommandLine)
        text += QStringLiteral("* receiver: the port chosen by --port\n");
    else if (choice.index >= 0)
        text += QStringLiteral("* receiver (%1)\n")
                    .arg(choice.uartReceiver ? QStringLiteral("UART")
                                             : QStringLiteral("other variant"));
    else
        text += QStringLiteral("No receiver (USB vendor 0403, product 77aa or 77a9) found.\n");
    text += permissionHints(ports);
    return text;
}

// Expects the list for a named port, which is empty when that port does not exist. describePorts()
// would then report that there are no serial ports at all, so the missing name is reported here
// instead.
QString describeNamedPort(const QString &name, const QList<PortDescription> &ports)
{
    if (!ports.isEmpty())
        return describePorts(ports);
    return QStringLiteral("The port %1 does not exist.\n"
                          "Check the name given with --port; --list-ports without --port shows "
                          "the serial ports there are.\n")
        .arg(name);
}

// The run summary in the log uses these texts, which are not translated.
QString exitMeaning(int code)
{
    switch (code) {
    case ExitOrdinary:
        return QStringLiteral("an ordinary end");
    case ExitBadCommandLine:
        return QStringLiteral("a bad command line");
    case ExitReceiverError:
        return QStringLiteral("the run ended on the receiver error box");
    case ExitGameError:
        return QStringLiteral(
            "the game could not be started, or it ended with a non-zero exit code or a crash");
    case ExitAlreadyRunning:
        return QStringLiteral("another Veltra was running already");
    // A new exit code needs a case above and a line in helpDetails(); without the case it is
    // logged as unknown.
    default:
        break;
    }
    return QStringLiteral("an unknown code");
}

} // namespace commandline
