#include "applogging.h"
#include "bmainwindow.h"
#include "commandline.h"
#include "logfile.h"
#include "parentconsole.h"
#include "platerecords.h"
#include "portdiscovery.h"
#include "processsetup.h"
#include "realtimepolicy.h"
#include "signalwatcher.h"
#include "stderrwriter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMetaType>
#include <QPixmap>
#include <QSerialPort>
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

// Exits here for --help, --version and a bad command line.
static void processCommandLine(QCoreApplication &app, QCommandLineParser &parser)
{
    describeApplication();
    commandline::addOptions(parser);
    parser.process(app);
}

// --help, --version and --list-ports need no window, and so no display.
static int runConsoleOnly(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    processCommandLine(app, parser);
    if (parser.isSet(QStringLiteral("list-ports"))) {
        const QList<PortDescription> ports = parser.isSet(QStringLiteral("port"))
            ? portdiscovery::namedPort(parser.value(QStringLiteral("port")))
            : portdiscovery::systemPorts();
        QTextStream(stdout) << commandline::describePorts(ports);
    }
    return 0;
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
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    qRegisterMetaType<plateCalibratedData_t>("plateCalibratedData_t");

    if (commandline::wantsConsoleOnly(argc, argv))
        return runConsoleOnly(argc, argv);

    QApplication app(argc, argv);
    QCommandLineParser parser;
    processCommandLine(app, parser);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.veltra.Veltra"));

    // Declared before the window so that it outlives the worker threads that log to it.
    LogFile logFile(parser.isSet(QStringLiteral("log-file"))
            ? parser.value(QStringLiteral("log-file"))
            : LogFile::defaultPath());
    if (logFile.path().isEmpty())
        qCWarning(lcApp) << "no log file: this user has no home folder";
    else if (!logFile.install())
        qCWarning(lcApp) << "no log file" << logFile.path() << ":" << logFile.errorString();

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::signalReceived, &app, [](int signalNumber) {
        qCInfo(lcApp) << "signal" << signalNumber << "received, shutting down";
        QCoreApplication::quit();
    });

    PortLister ports = &portdiscovery::systemPorts;
    if (parser.isSet(QStringLiteral("port"))) {
        const QString name = parser.value(QStringLiteral("port"));
        ports = [name] { return portdiscovery::namedPort(name); };
    }

    auto window = std::make_unique<BMainWindow>(
        std::move(ports), !parser.isSet(QStringLiteral("no-reconnect")));
    window->show();
    const QString screenshotFile = parser.value(QStringLiteral("screenshot"));
    if (!screenshotFile.isEmpty()) {
        BMainWindow *shown = window.get();
        QTimer::singleShot(1500, shown, [shown, screenshotFile] {
            if (!shown->grab().save(screenshotFile))
                qCWarning(lcApp) << "cannot save the screenshot to" << screenshotFile;
        });
    }
    const int result = app.exec();
    window.reset();
    if (const qint64 dropped = stderrWriter.droppedLines())
        qCWarning(lcApp) << dropped << "diagnostic lines could not be written to standard error";
    qCDebug(lcApp) << "exit" << result;
    return result;
}
