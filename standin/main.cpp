#include "gamelink.h"
#include "gamewire.h"
#include "standinlogging.h"
#include "standinwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <memory>

#ifndef VELTRA_VERSION
#define VELTRA_VERSION "0.0.0"
#endif

namespace {

constexpr int ScreenshotDelayMs = 1500;

// stdout carries the summary lines for whoever reads the log; flushed per line so a pipe
// sees each second as it ends, not when a buffer fills.
void printLine(const QString &line)
{
    std::fputs(qPrintable(line), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printError(const QString &message)
{
    std::fputs(qPrintable(QStringLiteral("VeltraS: ") + message), stderr);
    std::fputc('\n', stderr);
}

QString lineForThisSecond(GameLink &link)
{
    const int rate = link.datagramsLastSecond();
    if (rate == 0 || !link.latest())
        return gamewire::noDataLine(link.msSinceLastState() / 1000);
    return gamewire::summaryLine(rate, *link.latest());
}

} // namespace

int main(int argc, char *argv[])
{
    // With no display at all, the default platform plugin would abort; running headless
    // (summary lines only) is what a user in a plain terminal wants. -platform still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VeltraS"));
    QApplication::setApplicationVersion(QStringLiteral(VELTRA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the game: receives the bridge's state datagrams on 127.0.0.1:%1, shows "
        "them, and answers with a status datagram to 127.0.0.1:%2 once a second. Without a "
        "display (platform offscreen or minimal) it prints one summary line a second instead.")
                                         .arg(gamewire::StatePort)
                                         .arg(gamewire::StatusPort));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
        QStringLiteral("End by itself after <n> seconds (exit code 0)."), QStringLiteral("n"));
    parser.addOption(secondsOption);
    QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
        QStringLiteral("Save a PNG of the window to <file> after 1.5 s, then end."),
        QStringLiteral("file"));
    screenshotOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(screenshotOption);
    parser.process(app);

    int seconds = 0;
    if (parser.isSet(secondsOption)) {
        bool ok = false;
        seconds = parser.value(secondsOption).toInt(&ok);
        if (!ok || seconds <= 0) {
            printError(QStringLiteral("--seconds wants a whole number above 0, not '%1'")
                           .arg(parser.value(secondsOption)));
            return 1;
        }
    }
    const QString screenshotFile = parser.value(screenshotOption);

    auto *link = new GameLink(&app);
    if (!link->listen()) {
        printError(QStringLiteral("cannot listen on 127.0.0.1:%1: %2. Is another game or "
                                  "stand-in already running?")
                       .arg(gamewire::StatePort)
                       .arg(link->errorString()));
        return 1;
    }
    printLine(QStringLiteral("VeltraS: listening on 127.0.0.1:%1").arg(gamewire::StatePort));

    const QString platform = QGuiApplication::platformName();
    const bool headless
        = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");

    // Headless runs draw nothing, unless a screenshot asks for the window to be rendered.
    std::unique_ptr<StandinWindow> window;
    if (!headless || !screenshotFile.isEmpty()) {
        window = std::make_unique<StandinWindow>(link);
        window->resize(900, 620);
        if (!headless)
            window->show();
    }
    qCInfo(lcStandin) << "platform" << platform << (window ? "with window" : "without window");

    link->sendStatus();
    int secondsDone = 0;
    auto *everySecond = new QTimer(&app);
    everySecond->setTimerType(Qt::PreciseTimer);
    QObject::connect(everySecond, &QTimer::timeout, link, [link, seconds, &secondsDone] {
        link->sendStatus();
        printLine(lineForThisSecond(*link));
        if (seconds > 0 && ++secondsDone >= seconds)
            QCoreApplication::quit();
    });
    everySecond->start(1000);

    if (window && !screenshotFile.isEmpty()) {
        QTimer::singleShot(ScreenshotDelayMs, window.get(), [&window, screenshotFile] {
            if (!window->grab().save(screenshotFile, "PNG")) {
                printError(QStringLiteral("cannot write the screenshot to %1").arg(screenshotFile));
                QCoreApplication::exit(1);
                return;
            }
            qCInfo(lcStandin) << "screenshot saved to" << screenshotFile;
            QCoreApplication::quit();
        });
    }

    return app.exec();
}
