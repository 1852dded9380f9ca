/*
 * Runs the built program as a separate process and judges it by its exit code, its report and the
 * commands the simulated receiver got. A data row sets up one situation: whether there is a
 * receiver, how the simulator behaves and whether the game is on PATH. The simulator has to run
 * before the bridge starts, because its port goes into the bridge's arguments. A second test
 * checks that --help documents the failure codes.
 */
#include "e2eharness.h"

#include <QTemporaryDir>
#include <QtTest>

// --diagnose from outside, as support runs it: the real program against the receiver
// simulator on a pseudo-terminal, without a display and without a game running.
class tst_Diagnose : public QObject
{
    Q_OBJECT
private slots:
    void report_data();
    void report();
    void helpGivesTheCodes();
};

// Lets QVariant hold the list of patterns, which addColumn and QFETCH need for the "expected"
// column.
Q_DECLARE_METATYPE(QList<QRegularExpression>)

void tst_Diagnose::report_data()
{
    QTest::addColumn<bool>("receiver"); // false: --port names a device that does not exist
    QTest::addColumn<QStringList>("simulatorOptions");
    QTest::addColumn<bool>("gameOnPath");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<QRegularExpression>>("expected");

    const auto re = [](const char *pattern) { return QRegularExpression(QLatin1String(pattern)); };
    // Matches whatever rate was measured, since a real run gives slightly different figures each
    // time. It is shared by the rows in which frames arrive but another check may fail.
    const QRegularExpression streamsFine
        = re(R"(streaming for \d+\.\d s: \d+\.\d frames/s, \d+\.\d% of the 5 ms cycles)");

    QTest::newRow("all good") << true << QStringList() << true << 0
                              << QList<QRegularExpression> { re(R"(ok    receiver: /dev/pts/)"),
                                     re("ok    this user may open it"), re("ok    not busy"),
                                     re("ok    opened at 921600 baud"),
                                     re(R"(latency timer: unknown: /dev/pts/\d+ has no)"),
                                     re(R"(ok    serial number 123456 \(1 query\))"), streamsFine,
                                     re("ok    no bursts"),
                                     re(R"(ok    127\.0\.0\.1:65422 .* is free)"),
                                     re(R"(ok    127\.0\.0\.1:65420 .* is reachable)"),
                                     re(R"(ok    VeltraS found: /.*/VeltraS)"),
                                     re(R"(Result: everything is usable \(exit code 0\)\.)") };
    // Only the port is missing here, so the report must still go on to find the game, while
    // opening is marked "--" as not tried. The exit code stays that of the first failure, 10.
    QTest::newRow("no receiver")
        << false << QStringList() << true << 10
        << QList<QRegularExpression> { re(R"(The port /.*/no-such-port does not exist)"),
               re(R"(FAIL  no receiver: the port /.*/no-such-port does not exist)"),
               re("--    not opened: no receiver"), re(R"(ok    VeltraS found)"),
               re(R"(The first failing check: no receiver.*\(exit code 10\)\.)") };
    QTest::newRow("the receiver never answers 'Y'")
        << true << QStringList { QStringLiteral("--no-serial-reply") } << true << 15
        << QList<QRegularExpression> { re("ok    frames come after 'S'"),
               re(R"(FAIL  no usable serial number in \d+ quer)"), streamsFine,
               re("ok    no bursts"),
               re(R"(The first failing check: no usable serial number.*\(exit code 15\)\.)") };
    // The pattern accepts 12.0 to 24.9 ms around the 16 ms asked for, so 17.3 passes and 11.9 or
    // 25.0 does not. That the exit code is 16 too is a coincidence: it is the code for bursts, not
    // a time.
    QTest::newRow("bursts every 16 ms")
        << true << QStringList { QStringLiteral("--burst-ms"), QStringLiteral("16") } << true << 16
        << QList<QRegularExpression> { re(R"(ok    serial number 123456)"),
               re(R"(reads with new frames (1[2-9]|2[0-4])\.\d ms apart)"),
               re(R"(FAIL  frames come in bursts every (1[2-9]|2[0-4])\.\d ms)"),
               re("udev rule sets the timer to 1 ms"), re(R"(\(exit code 16\)\.)") };
    // Opening still succeeds here; the failure appears only when the wait for a frame after 'S'
    // runs out.
    QTest::newRow("the receiver never streams")
        << true << QStringList { QStringLiteral("--silent-after"), QStringLiteral("0") } << true
        << 14
        << QList<QRegularExpression> { re("ok    opened at 921600 baud"),
               re("FAIL  no frame in 4 s after 'S'"), re(R"(\(exit code 14\)\.)") };
    QTest::newRow("no game") << true << QStringList() << false << 19
                             << QList<QRegularExpression> { re("ok    no bursts"),
                                    re("FAIL  VeltraS not found"), re("looked in:"),
                                    re(R"(\(exit code 19\)\.)") };
}

void tst_Diagnose::report()
{
    QFETCH(bool, receiver);
    QFETCH(QStringList, simulatorOptions);
    QFETCH(bool, gameOnPath);
    QFETCH(int, exitCode);
    QFETCH(QList<QRegularExpression>, expected);

    E2eHarness harness;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The stub is written in every row. Whether the bridge can find it is decided below by
    // gameOnPath, through the environment.
    QVERIFY(harness.writeStubGame("exit 0\n"));
    // Lies in a fresh temporary folder, so the name cannot belong to an existing device. It is
    // replaced when the row has a receiver.
    QString port = dir.filePath(QStringLiteral("no-such-port"));
    if (receiver) {
        QVERIFY(harness.startSimulator(simulatorOptions));
        port = harness.simulatorPort();
    }
    // No display of any kind: the check needs none.
    QProcessEnvironment environment = harness.bridgeEnvironment(gameOnPath);
    for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        environment.remove(QString::fromLatin1(name));
    QVERIFY(harness.startBridge(
        { QStringLiteral("--diagnose"), QStringLiteral("--port"), port,
            QStringLiteral("--log-file"), dir.filePath(QStringLiteral("logs/veltra.log")) },
        environment));
    // The report is read after the exit, so that it is complete when the patterns are searched.
    // The limit of 60 s only catches a hang.
    QVERIFY(harness.waitForBridgeExit(60000));
    const QString report = harness.bridgeLog();
    QCOMPARE(harness.bridgeExitStatus(), QProcess::NormalExit);
    // QVERIFY2 rather than QCOMPARE, so that a wrong code prints the whole report and with it the
    // check that failed.
    QVERIFY2(harness.bridgeExitCode() == exitCode, qPrintable(report));
    // Each pattern is searched in the whole report by itself, so the order of the lines is not
    // checked.
    for (const QRegularExpression &pattern : expected)
        QVERIFY2(pattern.match(report).hasMatch(),
            qPrintable(pattern.pattern() + QStringLiteral("\nnot in:\n") + report));
    if (receiver) {
        // The receiver is left stopped, and the stream came after the last query's 'S'. The
        // simulator may read the last command after the bridge has gone.
        const auto leftStopped = [&] {
            // The list is fetched anew at each poll. An empty one counts as not yet stopped, and
            // constLast() must not be called on it.
            const QStringList events = harness.simulatorEvents();
            return !events.isEmpty() && events.constLast() == QLatin1String("cmd P");
        };
        QVERIFY2(E2eHarness::waitUntil(leftStopped, 10000),
            qPrintable(harness.simulatorEvents().join(QLatin1Char(','))));
        // Without this, a bridge that sent 'P' and never asked for the stream would pass the check
        // above.
        QVERIFY(harness.simulatorEvents().contains(QStringLiteral("cmd S")));
    }
}

void tst_Diagnose::helpGivesTheCodes()
{
    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    bridge.setProcessEnvironment(environment);
    // VELTRA_BIN has to be a string literal set by the build, since QStringLiteral accepts nothing
    // else.
    bridge.start(QStringLiteral(VELTRA_BIN), { QStringLiteral("--help") });
    QVERIFY(bridge.waitForFinished(30000));
    QCOMPARE(bridge.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(bridge.readAllStandardOutput());
    QVERIFY2(help.contains(QStringLiteral("--diagnose ")), qPrintable(help));
    // The codes are searched from this heading on, so that a number elsewhere in the help cannot
    // stand in for a missing entry.
    const int section = help.indexOf(QStringLiteral("\n--diagnose:\n"));
    QVERIFY2(section >= 0, qPrintable(help));
    // A missing code gives -1, which is never above section. For code 10 the match may start at
    // the newline that ends the heading, 12 characters after section, so the first entry counts as
    // well.
    for (int code = 10; code <= 20; ++code)
        QVERIFY2(help.indexOf(QStringLiteral("\n  %1  ").arg(code), section) > section,
            qPrintable(QString::number(code)));
}

// The tests need an application object for their processes, but no display, so a QCoreApplication
// is enough.
QTEST_GUILESS_MAIN(tst_Diagnose)
#include "tst_diagnose.moc"
