#include "applogging.h"
#include "bmainwindow.h"
#include "commandline.h"
#include "devicechoice.h"
#include "diagnosisrunner.h"
#include "gameproblem.h"
#include "logfile.h"
#include "parentconsole.h"
#include "platerecords.h"
#include "portdiscovery.h"
#include "processsetup.h"
#include "realtimepolicy.h"
#include "recordingexport.h"
#include "recordingreader.h"
#include "replaydevice.h"
#include "serialdevice.h"
#include "sessionrecorder.h"
#include "signalwatcher.h"
#include "singleinstance.h"
#include "stderrwriter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMetaType>
#include <QPixmap>
#include <QSaveFile>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>

static void describeApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("veltra"));
    QCoreApplication::setOrganizationName(QStringLiteral("Veltra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRA_VERSION));
}

// --export FILE.rec OUT.csv: every frame of the recording as a CSV row. A file that is no
// recording is refused; a damaged one is exported up to the damage, which is said.
static int exportRecording(const QString &recordingFile, const QString &csvFile)
{
    QTextStream err(stderr);
    QFile in(recordingFile);
    if (!in.open(QIODevice::ReadOnly)) {
        err << "veltra: cannot read the recording " << QDir::toNativeSeparators(recordingFile)
            << ": " << in.errorString() << '\n';
        return commandline::ExitBadCommandLine;
    }
    const recording::Contents contents = recording::readRecording(in.readAll());
    if (!contents.isRecording) {
        err << "veltra: " << QDir::toNativeSeparators(recordingFile) << ": " << contents.refusal
            << '\n';
        return commandline::ExitBadCommandLine;
    }
    QSaveFile out(csvFile);
    if (!out.open(QIODevice::WriteOnly) || !recording::exportFramesCsv(contents, out)
        || !out.commit()) {
        err << "veltra: cannot write " << QDir::toNativeSeparators(csvFile) << ": "
            << out.errorString() << '\n';
        return commandline::ExitBadCommandLine;
    }
    if (!contents.complete)
        err << "veltra: the recording is damaged at byte " << contents.stoppedAtByte << " ("
            << contents.damage << "); the frames before it were exported\n";
    return commandline::ExitOrdinary;
}

// --help, --version, --list-ports, --diagnose and --export need no window, and so no display. The
// texts are written here rather than by the parser, which on Windows would show a message box.
static int runConsoleOnly(int argc, char **argv, commandline::Request::Action action)
{
    QCoreApplication app(argc, argv);
    describeApplication();
    QCommandLineParser parser;
    commandline::addOptions(parser);
    parser.parse(app.arguments());
    QTextStream out(stdout);
    switch (action) {
    case commandline::Request::Help:
        out << parser.helpText()
            << commandline::helpDetails(LogFile::defaultPath(),
                   QCoreApplication::applicationDirPath(), commandline::hostPlatform());
        if (parser.optionNames().contains(QStringLiteral("help-all")))
            out << "\nQt's own options (-platform, -style, ...) are those of QGuiApplication and\n"
                   "QApplication in Qt's documentation.\n";
        break;
    case commandline::Request::Version:
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
            << '\n';
        break;
    case commandline::Request::ListPorts:
        if (parser.isSet(QStringLiteral("port"))) {
            const QString name = parser.value(QStringLiteral("port"));
            out << commandline::describeNamedPort(name, portdiscovery::namedPort(name));
        } else {
            out << commandline::describePorts(portdiscovery::systemPorts());
        }
        break;
    case commandline::Request::Diagnose: {
        const QString logPath = parser.isSet(QStringLiteral("log-file"))
            ? parser.value(QStringLiteral("log-file"))
            : LogFile::defaultPath();
        // With --simulate or --replay, everything but the receiver itself is checked.
        const DeviceChoice devices = DeviceChoice::fromCommandLine(parser);
        if (devices.source != DeviceChoice::Source::SerialPort)
            return diagnosisrunner::run(
                devices.ports(PortLister())(), devices.deviceFactory(), logPath, out);
        return diagnosisrunner::run(parser.value(QStringLiteral("port")), logPath, out);
    }
    case commandline::Request::Export:
        return exportRecording(
            parser.value(QStringLiteral("export")), parser.positionalArguments().value(0));
    case commandline::Request::Run:
    case commandline::Request::Invalid:
        break;
    }
    return commandline::ExitOrdinary;
}

// An argument as a shell would need it to take it back.
static QString quoted(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' '))
        && !argument.contains(QLatin1Char('"')) && !argument.contains(QLatin1Char('\'')))
        return argument;
    QString escaped = argument;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The first line of every run, for support: what runs where, and how it was asked to.
static QString runDescription(const QCommandLineParser &parser, const DeviceChoice &devices)
{
    QStringList arguments = QCoreApplication::arguments().mid(1);
    for (QString &argument : arguments)
        argument = quoted(argument);
    QString port = parser.isSet(QStringLiteral("port"))
        ? parser.value(QStringLiteral("port")) + QStringLiteral(" (--port)")
        : QStringLiteral("found by its USB ids");
    if (devices.source != DeviceChoice::Source::SerialPort)
        port = devices.describe();
    return QStringLiteral("veltra %1, Qt %2 (built with %3), %4 %5 (kernel %6), pid %7, "
                          "arguments: %8, port: %9")
        .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion()),
            QStringLiteral(QT_VERSION_STR), QSysInfo::prettyProductName(),
            QSysInfo::currentCpuArchitecture(), QSysInfo::kernelVersion(),
            QString::number(QCoreApplication::applicationPid()),
            arguments.isEmpty() ? QStringLiteral("none") : arguments.join(QLatin1Char(' ')), port);
}

// Qt's window systems that show nothing to anyone: a box there would wait for ever.
static bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// The second bridge's only word: it has touched nothing, and says where the first one is.
static void tellAlreadyRunning(const SingleInstance &instance)
{
    const QString who = instance.holderPid() > 0
        ? QCoreApplication::translate("main", "Veltra is already running (process %1).")
              .arg(instance.holderPid())
        : QCoreApplication::translate("main", "Veltra is already running.");
    const QString text = who + QLatin1Char('\n')
        + QCoreApplication::translate("main",
            "Only one Veltra can run at a time. Use the Veltra window that is open, or close it "
            "before starting Veltra again.");
    std::fputs(qPrintable(QStringLiteral("veltra: ") + text + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
    if (hasDisplay())
        QMessageBox::information(nullptr, QStringLiteral("Veltra"), text);
}

int main(int argc, char **argv)
{
    // Where it was started from a console (Windows), everything below may print to it.
    parentconsole::attach();
    // Before anything can open a descriptor or write a diagnostic.
    processsetup::openMissingStandardStreams();
    processsetup::ignoreBrokenPipes();
    selectWorkerEventDispatcher();
    StderrWriter stderrWriter;
    stderrWriter.install();

    qRegisterMetaType<plateRawData_t>("plateRawData_t");
    qRegisterMetaType<SerialError>("SerialError");
    qRegisterMetaType<plateCalibratedData_t>("plateCalibratedData_t");
    qRegisterMetaType<GameProblem>("GameProblem");

    // Before any application object: a QApplication without a display aborts.
    const commandline::Request request = commandline::check(commandline::argumentsOf(argc, argv));
    if (request.action == commandline::Request::Invalid) {
        parentconsole::tellUser(QStringLiteral("Veltra"),
            commandline::usageError(QStringLiteral("veltra"), request.error));
        return commandline::ExitBadCommandLine;
    }
    if (request.action != commandline::Request::Run)
        return runConsoleOnly(argc, argv, request.action);

    QApplication app(argc, argv);
    describeApplication();
    QCommandLineParser parser;
    commandline::addOptions(parser);
    // Checked above; QApplication has taken its own options out.
    parser.parse(app.arguments());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.veltra.Veltra"));

    // Before the log, the ports, the receiver and the game: a second bridge touches none.
    SingleInstance instance;
    const SingleInstance::Outcome claim = instance.claim();
    if (claim == SingleInstance::Outcome::AlreadyRunning) {
        tellAlreadyRunning(instance);
        return commandline::ExitAlreadyRunning;
    }

    // Declared before the window so that it outlives the worker threads that log to it.
    LogFile logFile(parser.isSet(QStringLiteral("log-file"))
            ? parser.value(QStringLiteral("log-file"))
            : LogFile::defaultPath());
    if (logFile.path().isEmpty())
        qCWarning(lcApp) << "no log file: this user has no home folder";
    else if (!logFile.install())
        qCWarning(lcApp) << "no log file" << logFile.path() << ":" << logFile.errorString();
    else
        logFile.markRunStart(QStringLiteral("veltra %1 started, pid %2")
                                 .arg(QCoreApplication::applicationVersion())
                                 .arg(QCoreApplication::applicationPid()));
    const DeviceChoice devices = DeviceChoice::fromCommandLine(parser);
    qCInfo(lcApp).noquote() << runDescription(parser, devices);
    // A run without the claim is still a run: the user asked for one.
    if (claim == SingleInstance::Outcome::Unavailable)
        qCWarning(lcApp).noquote()
            << "cannot make sure that no other Veltra runs:" << instance.errorString();

    // A recording that cannot be played is refused before anything starts.
    if (devices.source == DeviceChoice::Source::Replay) {
        ReplayDevice check(devices.replayFile, false, [] { return qint64(0); });
        if (!check.open(devices.portName())) {
            qCCritical(lcApp).noquote() << "veltra:" << check.errorString();
            return commandline::ExitBadCommandLine;
        }
    }
    AcquisitionSource source;
    source.makeDevice = devices.deviceFactory();
    // Declared before the window: it takes records until the worker threads have ended.
    SessionRecorder recorder;
    if (!devices.recordFile.isEmpty()) {
        const QString recordedPort = devices.source == DeviceChoice::Source::SerialPort
            ? parser.value(QStringLiteral("port"))
            : devices.portName();
        if (!recorder.start(devices.recordFile, QCoreApplication::applicationVersion(),
                recordedPort, QDateTime::currentMSecsSinceEpoch())) {
            qCCritical(lcApp).noquote() << "veltra: cannot record:" << recorder.errorString();
            return commandline::ExitBadCommandLine;
        }
        qCInfo(lcApp).noquote() << "recording the session to"
                                << QDir::toNativeSeparators(devices.recordFile);
        source.makeDevice = recorder.recording(
            source.makeDevice ? source.makeDevice : SerialDevice::factory(receiver::BaudRate));
        SessionRecorder *taking = &recorder;
        source.tap.gameStatus
            = [taking](const QByteArray &datagram) { taking->gameStatus(datagram); };
        source.tap.serialNumberLearned
            = [taking](qint32 number) { taking->serialNumberLearned(number); };
    }

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::signalReceived, &app, [](int signalNumber) {
        qCInfo(lcApp) << "signal" << signalNumber << "received, shutting down";
        QCoreApplication::quit();
    });

    PortLister ports = &portdiscovery::systemPorts;
    QString namedPort = parser.value(QStringLiteral("port"));
    if (parser.isSet(QStringLiteral("port")))
        ports = [namedPort] { return portdiscovery::namedPort(namedPort); };
    if (devices.source != DeviceChoice::Source::SerialPort)
        namedPort = devices.portName();
    ports = devices.ports(std::move(ports));

    auto window = std::make_unique<BMainWindow>(
        std::move(ports), !parser.isSet(QStringLiteral("no-reconnect")), namedPort, source);
    BMainWindow *ending = window.get();
    QObject::connect(&signalWatcher, &SignalWatcher::signalReceived, ending,
        [ending](int signalNumber) { ending->noteEndRequest(signalNumber); });
    window->show();
    const QString screenshotFile = parser.value(QStringLiteral("screenshot"));
    if (!screenshotFile.isEmpty()) {
        BMainWindow *shown = window.get();
        QTimer::singleShot(1500, shown, [shown, screenshotFile] {
            if (!shown->grab().save(screenshotFile))
                qCWarning(lcApp) << "cannot save the screenshot to" << screenshotFile;
        });
    }
    app.exec();
    // Decided by how the run ended (the receiver error box, the game), not by the loop.
    const int result = window->exitCode();
    window.reset();
    // The worker threads have ended: nothing pushes any more. A failed recording has been
    // logged by its writer and leaves the exit code alone.
    recorder.stop();
    if (!devices.recordFile.isEmpty() && !recorder.failed())
        qCInfo(lcApp).noquote() << "recorded" << recorder.bytesWritten() << "bytes to"
                                << QDir::toNativeSeparators(devices.recordFile);
    if (const qint64 dropped = stderrWriter.droppedLines())
        qCWarning(lcApp) << dropped << "diagnostic lines could not be written to standard error";
    if (const qint64 dropped = logFile.droppedLines())
        qCWarning(lcApp) << dropped << "diagnostic lines did not fit the log file's queue";
    qCDebug(lcApp) << "exit" << result;
    return result;
}
