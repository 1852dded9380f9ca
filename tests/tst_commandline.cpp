/*
 * Tests the command line at three levels. check() hands argument lists to commandline::check() and
 * compares the action and the error text; the two help tests search the text of
 * commandline::helpDetails() for both platforms, whichever one they run on; the last two tests
 * start the built program as a child process without a display. A function ending in _data()
 * supplies the rows for the test of the same name. The build has to define VELTRA_BIN and
 * VELTRA_RECORDING_SAMPLE as string literals holding the programs to start.
 */
#include "commandline.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

// The command line as the bridge checks it before any window exists: the check on its own,
// and the real program run without a display.
class tst_CommandLine : public QObject
{
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void helpNamesWhatSupportAsksFor_data();
    void helpNamesWhatSupportAsksFor();
    void helpSpeaksOfThePlatform_data();
    void helpSpeaksOfThePlatform();
    void programWithoutDisplay_data();
    void programWithoutDisplay();
    void exportWritesTheFramesAsCsv();
};

// QTest columns can hold these types only once they are declared as metatypes, and the macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(commandline::Request::Action)
Q_DECLARE_METATYPE(commandline::Platform)

void tst_CommandLine::check_data()
{
    using Request = commandline::Request;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Request::Action>("action");
    // A piece of the expected message, not the whole of it; empty means that there must be no
    // error at all.
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing") << QStringList() << Request::Run << "";
    QTest::newRow("a port, no reconnect")
        << QStringList { "--port", "/dev/ttyUSB0", "--no-reconnect" } << Request::Run << "";
    QTest::newRow("a log file, with =")
        << QStringList { "--log-file=/tmp/x.log" } << Request::Run << "";
    // QApplication takes these out itself, after the check.
    QTest::newRow("Qt's -platform")
        << QStringList { "-platform", "offscreen" } << Request::Run << "";
    QTest::newRow("Qt's -style=") << QStringList { "-style=fusion", "-reverse" } << Request::Run
                                  << "";
    QTest::newRow("--help") << QStringList { "--help" } << Request::Help << "";
    QTest::newRow("-h") << QStringList { "-h" } << Request::Help << "";
    QTest::newRow("--help-all") << QStringList { "--help-all" } << Request::Help << "";
    // Help wins over another action, whatever the order: here --list-ports comes first and the
    // result is still Help.
    QTest::newRow("help before listing")
        << QStringList { "--list-ports", "--help" } << Request::Help << "";
    QTest::newRow("--version") << QStringList { "--version" } << Request::Version << "";
    QTest::newRow("-v") << QStringList { "-v" } << Request::Version << "";
    QTest::newRow("--list-ports") << QStringList { "--list-ports" } << Request::ListPorts << "";
    // --port is allowed beside --list-ports; it narrows the listing to that port.
    QTest::newRow("--list-ports of one port")
        << QStringList { "--list-ports", "--port", "COM3" } << Request::ListPorts << "";

    QTest::newRow("unknown option")
        << QStringList { "--bogus" } << Request::Invalid << "Unknown option 'bogus'";
    // A mistake outranks even a request for help, so a mistyped option is reported rather than
    // passed over.
    QTest::newRow("unknown option beside --help")
        << QStringList { "--help", "--bogus" } << Request::Invalid << "Unknown option 'bogus'";
    QTest::newRow("missing value")
        << QStringList { "--port" } << Request::Invalid << "Missing value after '--port'";
    // The equals sign with nothing behind it does supply a value, an empty one, so the message
    // differs from that for a missing value.
    QTest::newRow("empty value") << QStringList { "--log-file=" } << Request::Invalid
                                 << "Empty value for '--log-file'";
    // Only the option's name is looked for, which leaves the rest of the wording free.
    QTest::newRow("a flag given a value")
        << QStringList { "--no-reconnect=yes" } << Request::Invalid << "no-reconnect";
    // A port named without --port would otherwise be ignored.
    QTest::newRow("an extra argument") << QStringList { "/dev/ttyUSB0" } << Request::Invalid
                                       << "Unexpected argument '/dev/ttyUSB0'";
    QTest::newRow("extra arguments after the options") << QStringList { "--no-reconnect", "COM3",
        "now" } << Request::Invalid << "Unexpected arguments 'COM3' 'now'";
    // The ban on extra arguments holds for --version too, not just for a normal run.
    QTest::newRow("extra argument beside --version")
        << QStringList { "--version", "x" } << Request::Invalid << "Unexpected argument 'x'";

    QTest::newRow("a replay, looped")
        << QStringList { "--replay", "session.rec", "--loop" } << Request::Run << "";
    QTest::newRow("a simulated run, recorded")
        << QStringList { "--simulate", "--simulate-no-serial", "--record", "s.rec" } << Request::Run
        << "";
    // An unplugged time of 0 is valid, so the number check must accept zero and refuse only
    // negative values and text.
    QTest::newRow("a simulated pulled cable") << QStringList { "--simulate", "--simulate-unplug",
        "2000", "--simulate-unplugged-for", "0" }
                                              << Request::Run << "";
    // The recording is the value of --export, and the CSV file is a plain argument after it. This
    // is the one action here that takes a plain argument, and it takes exactly one: the next two
    // rows have none and two, and both are refused.
    QTest::newRow("an export") << QStringList { "--export", "s.rec", "s.csv" } << Request::Export
                               << "";
    QTest::newRow("an export without its CSV file")
        << QStringList { "--export", "s.rec" } << Request::Invalid << "CSV file";
    QTest::newRow("an export with two CSV files")
        << QStringList { "--export", "s.rec", "a.csv", "b.csv" } << Request::Invalid << "CSV file";
    // Port, replay and simulator are rival sources of frames. Naming two of them is an error, not
    // a matter of which one comes first.
    QTest::newRow("replay and simulate together") << QStringList { "--replay", "s.rec",
        "--simulate" } << Request::Invalid << "cannot be used together";
    QTest::newRow("a replay beside a port") << QStringList { "--replay", "s.rec", "--port", "COM3" }
                                            << Request::Invalid << "leave out '--port'";
    // An option that only modifies another is refused without its partner, and the message names
    // that partner. In the same way --simulate-unplugged-for needs --simulate-unplug; --simulate
    // alone is not enough.
    QTest::newRow("--loop without a replay")
        << QStringList { "--loop" } << Request::Invalid << "'--loop' goes with '--replay'";
    QTest::newRow("a simulator option without --simulate")
        << QStringList { "--simulate-no-serial" } << Request::Invalid
        << "'--simulate-no-serial' goes with '--simulate'";
    QTest::newRow("the cable back without being pulled")
        << QStringList { "--simulate", "--simulate-unplugged-for", "100" } << Request::Invalid
        << "goes with '--simulate-unplug'";
    QTest::newRow("a pull time that is no number")
        << QStringList { "--simulate", "--simulate-unplug", "soon" } << Request::Invalid
        << "needs a number of milliseconds, not 'soon'";
    // The leading dash must not make -5 pass for an option: it has to reach the number check as
    // the value and fail there.
    QTest::newRow("a negative pull time") << QStringList { "--simulate", "--simulate-unplug", "-5" }
                                          << Request::Invalid << "needs a number of milliseconds";
    QTest::newRow("an empty recording name")
        << QStringList { "--record=" } << Request::Invalid << "Empty value for '--record'";
}

void tst_CommandLine::check()
{
    QFETCH(QStringList, arguments);
    QFETCH(commandline::Request::Action, action);
    QFETCH(QString, error);

    // The rows list only what a user types, while commandline::check() gets the list with the
    // program's name in front, as a real start has it.
    arguments.prepend(QStringLiteral("veltra"));
    const commandline::Request request = commandline::check(arguments);
    QCOMPARE(request.action, action);
    // The empty case needs its own branch: every string contains the empty string, so contains()
    // alone would let an unexpected error through.
    if (error.isEmpty())
        QVERIFY2(request.error.isEmpty(), qPrintable(request.error));
    else
        QVERIFY2(request.error.contains(error), qPrintable(request.error));
}

void tst_CommandLine::helpNamesWhatSupportAsksFor_data()
{
    QTest::addColumn<commandline::Platform>("platform");
    QTest::newRow("Unix") << commandline::Platform::Unix;
    QTest::newRow("Windows") << commandline::Platform::Windows;
}

// Looks for what both platforms' help must offer: paths, addresses, environment variables and exit
// codes. The pattern for a code wants a line break, two spaces, the number, two more spaces and a
// word, so a line for 10 cannot stand in for a missing line for 1.
void tst_CommandLine::helpNamesWhatSupportAsksFor()
{
    QFETCH(commandline::Platform, platform);
    const QString logPath = QStringLiteral("/home/user/.local/share/Veltra/veltra/veltra.log");
    const QString help = commandline::helpDetails(logPath, QStringLiteral("/opt/veltra"), platform);
    // The paths are compared in native form, since on Windows the help has to show them with
    // backslashes.
    for (const QString &part : { QDir::toNativeSeparators(logPath),
             QDir::toNativeSeparators(QStringLiteral("/opt/veltra")), QStringLiteral("VeltraS"),
             QStringLiteral("PATH"), QStringLiteral("127.0.0.1:65420"),
             QStringLiteral("127.0.0.1:65422"), QStringLiteral("VELTRA_NO_REALTIME"),
             QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("QT_LOGGING_RULES"),
             QStringLiteral("Close the window, or end the game") })
        QVERIFY2(help.contains(part), qPrintable(part));
    // Each exit code on a line of its own, with what it means.
    for (int code : { commandline::ExitOrdinary, commandline::ExitBadCommandLine,
             commandline::ExitReceiverError, commandline::ExitGameError,
             commandline::ExitAlreadyRunning })
        QVERIFY2(help.contains(QRegularExpression(QStringLiteral("\\n  %1  \\w").arg(code))),
            qPrintable(QString::number(code)));
    // Without a log path, the help has to say why there is none instead of showing an empty path.
    QVERIFY(commandline::helpDetails(QString(), QStringLiteral("/opt/veltra"), platform)
                .contains(QStringLiteral("no home folder")));
}

void tst_CommandLine::helpSpeaksOfThePlatform_data()
{
    QTest::addColumn<commandline::Platform>("platform");
    QTest::addColumn<QStringList>("has");
    // Words that belong to the other platform. They are searched for without regard to case, so
    // "HOME" in the Windows row also bars "home" inside a sentence or a path.
    QTest::addColumn<QStringList>("hasNot");

    QTest::newRow("Unix: signals, process groups and the lock file")
        << commandline::Platform::Unix
        << QStringList { "SIGTERM", "SIGINT", "SIGHUP", "process group", "XDG_RUNTIME_DIR",
               "veltra.lock", "HOME, XDG_DATA_HOME" }
        << QStringList { "Ctrl+Break", "console", "close request", "Windows" };
    QTest::newRow("Windows: the window, the console and the session")
        << commandline::Platform::Windows
        << QStringList { "Ctrl+C", "Ctrl+Break", "closing the console", "logging off",
               "close request to its windows", "Windows session" }
        << QStringList { "SIGTERM", "SIGINT", "SIGHUP", "signal", "process group", "XDG_", "HOME" };
}

void tst_CommandLine::helpSpeaksOfThePlatform()
{
    QFETCH(commandline::Platform, platform);
    QFETCH(QStringList, has);
    QFETCH(QStringList, hasNot);

    // Both rows use these paths, so they must not contain a barred word of either one. A log path
    // under /home would fail the Windows row through the path alone.
    const QString help = commandline::helpDetails(
        QStringLiteral("C:/Users/u/AppData/Roaming/Veltra/veltra/veltra.log"),
        QStringLiteral("C:/Program Files/Veltra"), platform);
    // qAsConst keeps the loop from detaching, and so copying, the shared list.
    for (const QString &part : qAsConst(has))
        QVERIFY2(help.contains(part), qPrintable(part + QStringLiteral(" missing in:\n") + help));
    for (const QString &part : qAsConst(hasNot))
        QVERIFY2(!help.contains(part, Qt::CaseInsensitive),
            qPrintable(part + QStringLiteral(" found in:\n") + help));
}

void tst_CommandLine::programWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The cells below are cast with int() because a cell must have exactly the type of its column.
    QTest::addColumn<int>("exitCode");
    // Here an empty text means "not checked", since any output contains it. A row with "" for
    // stderr therefore does not demand that stderr is silent.
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");

    QTest::newRow("unknown option")
        << QStringList { "--bogus" } << int(commandline::ExitBadCommandLine) << ""
        << "Unknown option 'bogus'";
    QTest::newRow("extra argument")
        << QStringList { "ttyUSB0" } << int(commandline::ExitBadCommandLine) << ""
        << "Unexpected argument 'ttyUSB0'";
    QTest::newRow("missing value")
        << QStringList { "--log-file" } << int(commandline::ExitBadCommandLine) << ""
        << "Missing value after '--log-file'";
    QTest::newRow("--help") << QStringList { "--help" } << int(commandline::ExitOrdinary)
                            << "Exit codes:"
                            << "";
    QTest::newRow("--version") << QStringList { "--version" } << int(commandline::ExitOrdinary)
                               << "veltra "
                               << "";
    QTest::newRow("--list-ports") << QStringList { "--list-ports" }
                                  << int(commandline::ExitOrdinary) << "receiver"
                                  << "";
    // The box's words for a missing --port, not "No serial ports found."
    QTest::newRow("--list-ports of a port that does not exist")
        << QStringList { "--list-ports", "--port", "/dev/does-not-exist" }
        << int(commandline::ExitOrdinary) << "The port /dev/does-not-exist does not exist."
        << "";
    // The program itself is no recording.
    QTest::newRow("--export of a file that is no recording")
        << QStringList { "--export", VELTRA_BIN, "out.csv" } << int(commandline::ExitBadCommandLine)
        << ""
        << "not a Veltra recording";
    QTest::newRow("--export of a file that does not exist")
        << QStringList { "--export", "/nonexistent/s.rec", "out.csv" }
        << int(commandline::ExitBadCommandLine) << ""
        << "cannot read the recording";
}

void tst_CommandLine::programWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);

    QProcess program;
    // A copy of this process's environment: the changes reach the child only, and the rest of what
    // it needs to start, such as library paths, is kept.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A window system that needs a display: a window made anyway would abort the program.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELTRA_BIN), arguments);
    // Fails on a program that could not be started as well as on one still running after 30
    // seconds; errorString() tells which.
    QVERIFY2(program.waitForFinished(30000), qPrintable(program.errorString()));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    // Comes before the exit code, which means nothing after a crash. An abort over the missing
    // display ends here.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(out + err));
    QVERIFY2(out.contains(stdoutHas), qPrintable(out));
    QVERIFY2(err.contains(stderrHas), qPrintable(err));
    // A refused command line has to point to --help. The failed exports share the exit code, but
    // their arguments were in order and the file was at fault, so they are left out.
    if (exitCode == commandline::ExitBadCommandLine && !arguments.contains("--export"))
        QVERIFY2(err.contains(QStringLiteral("--help")), qPrintable(err));
}

// --export without a display: one row per frame of the recording, the header first.
void tst_CommandLine::exportWritesTheFramesAsCsv()
{
    // Removes itself with the recording and the CSV file when the test ends, also when a check
    // fails halfway.
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("s.rec"));
    const QString csv = dir.filePath(QStringLiteral("s.csv"));
    // execute() waits for the sample program and returns its exit code, or a negative number if it
    // could not start or crashed, so 0 means that the recording was written to the end.
    QCOMPARE(QProcess::execute(QStringLiteral(VELTRA_RECORDING_SAMPLE),
                 { recording, QStringLiteral("2"), QStringLiteral("0") }),
        0);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELTRA_BIN), { QStringLiteral("--export"), recording, csv });
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), int(commandline::ExitOrdinary));
    QFile out(csv);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // A line break at the end of the file leaves an empty last element, which is where the loop
    // below stops.
    const QList<QByteArray> lines = out.readAll().split('\n');
    QVERIFY(lines.first().startsWith("time_ms,value0,"));
    // Two seconds of the simulator's stream, less the pause of the serial-number query; its
    // last value is the frame's counter, one up from row to row.
    QVERIFY2(lines.size() > 1000, qPrintable(QString::number(lines.size())));
    // Starting at 0 makes the first row count as well: its counter must be above 0. Only a rise is
    // required, so 41 followed by 43 passes and 41 followed by 41 fails. Text that is no number
    // reads as 0 and fails too.
    double previous = 0;
    for (int i = 1; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(',');
        QCOMPARE(fields.size(), lines.first().split(',').size());
        // Field 0 is the time and field 1 is value0, so field 6 is value5.
        const double counter = fields.at(6).toDouble();
        QVERIFY2(counter > previous, lines.at(i).constData());
        previous = counter;
    }
}

// No application object is created: the tests wait for their child processes with blocking calls,
// which need no event loop.
QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
