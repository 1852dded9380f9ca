#include "e2eharness.h"
#include "faultfixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

// The cable pulled and plugged in again, from outside: the real bridge on the simulator's
// link path (where udev keeps a receiver's by-id link), the simulator pulling the line and
// serving a new pseudo-terminal behind the same path, a stub game, and this test on the
// game's port.
//
// Timings are printed on "measured:" lines. Apart from the 2 s within which fresh frames must
// reach the game once the port is back, the bounds below only catch hangs.
class tst_Reconnect : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void unplugAndReplugMidStream_data();
    void unplugAndReplugMidStream();
    void unplugDuringTheSerialQueryAndReplug();
    void replugIntoAPortHeldByAnotherProgram();
    void replugIntoAPortWithoutPermission();
    void terminationWhileTheReceiverIsAway_data();
    void terminationWhileTheReceiverIsAway();
    void repeatedUnplugAndReplug();

private:
    // Simulator on the link path with these options, a stub game, and the bridge on the link.
    void startRun(const QStringList &simOptions, const QStringList &bridgeOptions = {},
        const QProcessEnvironment &environment = {});
    // Waits for a datagram after afterNs that carries this serial number.
    bool waitForSerial(int serial, qint64 afterNs = 0);
    // When the harness read the simulator's index-th event.
    qint64 eventNs(int index) const;
    // The frame counter of the newest datagram that arrived before ns.
    quint32 counterBefore(qint64 ns) const;
    // Waits for the first datagram after ns with a frame newer than counter; its arrival
    // time, or -1.
    qint64 firstFreshAfter(qint64 ns, quint32 counter, int timeoutMs);
    void expectOrderlyExit(qint64 sinceNs, double boundSeconds);

    std::unique_ptr<E2eHarness> harness;
};

namespace {

// AddressSanitizer keeps freed memory in quarantine, so resident memory grows with every
// allocation there; its leak check at the bridge's exit (exit code) stands in for the
// comparison of resident memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ResidentMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ResidentMemoryMeaningful = false;
#else
constexpr bool ResidentMemoryMeaningful = true;
#endif
#else
constexpr bool ResidentMemoryMeaningful = true;
#endif

constexpr int Serial = 654321;
constexpr int OtherSerial = 123987;
constexpr double MinimumRate = 100.0; // of 200 a second; below it the flow counts as broken
constexpr double FreshWithinSeconds = 2.0;
// The bridge looks for a receiver that is away once a second. What must not happen over a
// few looks (a reconnect that is not to come, an open that is to fail) is looked for over
// this long; nothing else marks those looks from outside.
constexpr int LooksWindowMs = 2500;
// One second of 5 ms cycles: the flow once the receiver is back.
constexpr int FlowDatagrams = 200;

enum Field { Counter = 6, SerialNumber = 14 };

quint32 counterOf(const StateDatagram &datagram)
{
    return datagram.bytes.size() == 72 ? quint32(datagram.floats[Counter]) : 0;
}

float serialOf(const StateDatagram &datagram)
{
    return datagram.bytes.size() == 72 ? datagram.floats[SerialNumber] : -1.0f;
}

using faults::between;
using faults::seconds;

// The longest pause between two datagrams in the list.
double longestGap(const QVector<StateDatagram> &datagrams)
{
    qint64 gap = 0;
    for (int i = 1; i < datagrams.size(); ++i)
        gap = qMax(gap, datagrams.at(i).arrivalNs - datagrams.at(i - 1).arrivalNs);
    return seconds(gap);
}

const char *tag()
{
    return QTest::currentDataTag() ? QTest::currentDataTag() : QTest::currentTestFunction();
}

// The status texts the window showed after the index-th "No receiver".
QStringList statusesSinceLoss(const QString &log)
{
    const QStringList all = faults::statusTexts(log);
    const int lost = int(all.indexOf(QStringLiteral("No receiver")));
    return lost < 0 ? QStringList() : all.mid(lost);
}

} // namespace

void tst_Reconnect::init()
{
    harness = std::make_unique<E2eHarness>();
    QVERIFY2(harness->listen(), "another program holds 127.0.0.1:65420");
}

void tst_Reconnect::cleanup()
{
    harness.reset();
}

void tst_Reconnect::startRun(const QStringList &simOptions, const QStringList &bridgeOptions,
    const QProcessEnvironment &environment)
{
    QVERIFY(
        harness->startSimulator(QStringList { QStringLiteral("--serial"), QString::number(Serial),
                                    QStringLiteral("--link"), harness->simulatorLinkPath() }
            + simOptions));
    QVERIFY(harness->writeStubGame("exec sleep 60\n"));
    QVERIFY(harness->startBridge(
        QStringList { QStringLiteral("--port"), harness->simulatorLinkPath() } + bridgeOptions,
        environment.isEmpty() ? harness->bridgeEnvironment() : environment));
    QVERIFY2(harness->waitForBridgeLog(QStringLiteral("status: Acquring data - UART"), 10000),
        qPrintable(harness->bridgeLog()));
}

bool tst_Reconnect::waitForSerial(int serial, qint64 afterNs)
{
    return harness->waitForDatagram(
        [&](const StateDatagram &d) {
            return d.arrivalNs > afterNs && serialOf(d) == float(serial);
        },
        10000);
}

qint64 tst_Reconnect::eventNs(int index) const
{
    return harness->simulatorEventTimes().value(index, -1);
}

quint32 tst_Reconnect::counterBefore(qint64 ns) const
{
    quint32 counter = 0;
    for (const StateDatagram &datagram : harness->datagrams()) {
        if (datagram.arrivalNs >= ns)
            break;
        counter = counterOf(datagram);
    }
    return counter;
}

qint64 tst_Reconnect::firstFreshAfter(qint64 ns, quint32 counter, int timeoutMs)
{
    qint64 found = -1;
    harness->waitForDatagram(
        [&](const StateDatagram &d) {
            if (d.arrivalNs > ns && counterOf(d) > counter)
                found = d.arrivalNs;
            return found >= 0;
        },
        timeoutMs);
    return found;
}

void tst_Reconnect::expectOrderlyExit(qint64 sinceNs, double boundSeconds)
{
    QVERIFY2(harness->waitForBridgeExit(int(boundSeconds * 1000) + 1000),
        qPrintable(harness->bridgeLog()));
    const QString log = harness->bridgeLog();
    const double took = seconds(harness->bridgeExitedAtNs() - sinceNs);
    qInfo("measured: %s: exit %.2f s after SIGTERM", tag(), took);
    QVERIFY2(took < boundSeconds, qPrintable(QString::number(took)));
    QCOMPARE(harness->bridgeExitStatus(), QProcess::NormalExit);
    QVERIFY2(harness->bridgeExitCode() == 0, qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("Destroyed while thread")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("did not end")), qPrintable(log));
    for (const qint64 pid : harness->stubStarts())
        QVERIFY2(!E2eHarness::processAlive(pid), "the game outlived the bridge");
}

// --- pulled and plugged in again --------------------------------------------------------

void tst_Reconnect::unplugAndReplugMidStream_data()
{
    QTest::addColumn<int>("replugSerial"); // the receiver plugged in again
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("the same receiver back") << Serial << true;
    QTest::newRow("another receiver plugged in") << OtherSerial << true;
    QTest::newRow("--no-reconnect") << OtherSerial << false;
}

void tst_Reconnect::unplugAndReplugMidStream()
{
    QFETCH(int, replugSerial);
    QFETCH(bool, reconnect);
    startRun({ QStringLiteral("--unplug-after"), QStringLiteral("2"),
                 QStringLiteral("--replug-after"), QStringLiteral("1.5"),
                 QStringLiteral("--replug-serial"), QString::number(replugSerial) },
        reconnect ? QStringList() : QStringList { QStringLiteral("--no-reconnect") });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(waitForSerial(Serial), qPrintable(harness->bridgeLog()));
    QVERIFY(harness->waitForSimulatorReplugs(1, 15000));
    const int unplugged = harness->findSimulatorEvent(QStringLiteral("unplug"));
    const int replugged = harness->findSimulatorReplug();
    const qint64 lostNs = eventNs(unplugged);
    const qint64 backNs = eventNs(replugged);
    QVERIFY(lostNs > 0 && backNs > lostNs);

    // Away: the last frame, again and again, at the usual pace.
    const QVector<StateDatagram> away = between(harness->datagrams(), lostNs + 300000000, backNs);
    const double awayRate = faults::datagramRate(harness->datagrams(), lostNs + 300000000, backNs);
    QVERIFY2(awayRate > MinimumRate, qPrintable(QString::number(awayRate)));
    const quint32 frozen = counterBefore(backNs);
    QVERIFY(frozen > 0);
    for (const StateDatagram &datagram : away)
        QCOMPARE(counterOf(datagram), frozen);

    if (!reconnect) {
        // No look for the receiver, so no 'S' on the new port however long it stays.
        QVERIFY2(!harness->waitForSimulatorEvent(QStringLiteral("cmd S"), replugged, LooksWindowMs),
            qPrintable(harness->bridgeLog()));
        const QString log = harness->bridgeLog();
        QVERIFY2(!log.contains(QStringLiteral("reconnected")), qPrintable(log));
        QCOMPARE(faults::lastStatus(log), QStringLiteral("No receiver"));
        QCOMPARE(harness->findSimulatorEvent(QStringLiteral("cmd S"), replugged), -1);
        const QVector<StateDatagram> later
            = between(harness->datagrams(), backNs, E2eHarness::nowNs());
        QVERIFY(
            faults::datagramRate(harness->datagrams(), backNs, E2eHarness::nowNs()) > MinimumRate);
        for (const StateDatagram &datagram : later)
            QCOMPARE(counterOf(datagram), frozen);
    } else {
        const qint64 freshNs = firstFreshAfter(backNs, frozen, 10000);
        QVERIFY2(freshNs > 0, qPrintable(harness->bridgeLog()));
        QVERIFY2(waitForSerial(replugSerial, backNs), qPrintable(harness->bridgeLog()));
        const faults::FlowSample back = faults::sampleFlow(*harness, FlowDatagrams, MinimumRate);
        const qint64 endNs = back.toNs;
        const double backRate = back.rate;
        const QVector<StateDatagram> all = harness->datagrams();
        const double gap = longestGap(between(all, lostNs - 1000000000, endNs));
        qInfo("measured: %s: %.0f datagrams/s away, %.0f once back; fresh frames %.3f s after "
              "the port came back; longest pause between datagrams %.3f s",
            tag(), awayRate, backRate, seconds(freshNs - backNs), gap);
        QVERIFY2(seconds(freshNs - backNs) < FreshWithinSeconds,
            qPrintable(QString::number(seconds(freshNs - backNs))));
        QVERIFY2(backRate > MinimumRate, qPrintable(QString::number(backRate)));
        // Only the serial-number exchange (about two seconds at most) pauses the datagrams.
        QVERIFY2(gap < 3.0, qPrintable(QString::number(gap)));

        // The last frame of the receiver that was lost keeps its number until the port opens
        // again; from then on no number until the receiver that is back answers, whoever it is.
        int phase = 0; // 0 the lost receiver's frame, 1 reopened and unknown, 2 answered
        for (const StateDatagram &datagram : between(all, backNs, endNs)) {
            const float serial = serialOf(datagram);
            if (serial == 0.0f && phase == 0)
                phase = 1;
            else if (serial == float(replugSerial) && serial != float(Serial))
                phase = 2;
            else if (serial == float(replugSerial) && phase == 1)
                phase = 2;
            const float expected
                = phase == 0 ? float(Serial) : (phase == 1 ? 0.0f : float(replugSerial));
            QVERIFY2(serial == expected, qPrintable(QString::number(double(serial))));
        }
        QCOMPARE(phase, 2);

        const QString log = harness->bridgeLog();
        QVERIFY2(
            log.contains(QStringLiteral("receiver reconnected on ") + harness->simulatorLinkPath()),
            qPrintable(log));
        // As at start-up; "Receiver ready" comes first, when the port is found again.
        const QStringList statuses = statusesSinceLoss(log);
        QCOMPARE(statuses,
            QStringList({ "No receiver", "Receiver ready", "Port open", "Acquring data - UART" }));
        // Asked again: P and Y on the new port, and S once the answer is in.
        QCOMPARE(
            faults::commandsSince(harness->simulatorEvents(), replugged), QStringLiteral("SPYS"));
        QCOMPARE(harness->stubStarts().size(), 1);
    }

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 5.0);
}

void tst_Reconnect::unplugDuringTheSerialQueryAndReplug()
{
    // The exchange starts with the first frame and waits half a second after its 'P': the
    // line goes in that wait.
    startRun(
        { QStringLiteral("--unplug-after"), QStringLiteral("0.2"), QStringLiteral("--replug-after"),
            QStringLiteral("1"), QStringLiteral("--replug-serial"), QString::number(OtherSerial) });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(harness->waitForSimulatorReplugs(1, 15000));
    const int replugged = harness->findSimulatorReplug();
    const QStringList events = harness->simulatorEvents();
    QCOMPARE(faults::commandsSince(events.mid(0, replugged), 0), QStringLiteral("SP"));
    QVERIFY(events.indexOf(QStringLiteral("unplug")) < replugged);
    const qint64 backNs = eventNs(replugged);

    QVERIFY2(waitForSerial(OtherSerial, backNs), qPrintable(harness->bridgeLog()));
    const QString log = harness->bridgeLog();
    // The exchange ended with the line, before it counted any reply; the one on the new port
    // did count one.
    const int reconnectedAt = int(log.indexOf(QStringLiteral("receiver reconnected on")));
    QVERIFY2(reconnectedAt > 0, qPrintable(log));
    QVERIFY2(!log.left(reconnectedAt).contains(QStringLiteral("numBytes:")), qPrintable(log));
    QVERIFY2(log.mid(reconnectedAt).contains(QStringLiteral("numBytes: 42")), qPrintable(log));
    QCOMPARE(faults::commandsSince(harness->simulatorEvents(), replugged), QStringLiteral("SPYS"));
    // No number was known before: the records carried 0 until the new one.
    bool answered = false;
    for (const StateDatagram &datagram : harness->datagrams()) {
        answered = answered || serialOf(datagram) == float(OtherSerial);
        QCOMPARE(serialOf(datagram), answered ? float(OtherSerial) : 0.0f);
    }

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 5.0);
}

void tst_Reconnect::replugIntoAPortHeldByAnotherProgram()
{
    // Another program's serial library marks a port it holds with a lock file naming its
    // live process: this test, in the bridge's temporary directory.
    QTemporaryDir lockDir;
    QVERIFY(lockDir.isValid());
    QProcessEnvironment environment = harness->bridgeEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), lockDir.path());
    startRun({ QStringLiteral("--unplug-after"), QStringLiteral("1.5"),
                 QStringLiteral("--replug-after"), QStringLiteral("0.5"),
                 QStringLiteral("--replug-serial"), QString::number(OtherSerial) },
        {}, environment);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(waitForSerial(Serial), qPrintable(harness->bridgeLog()));
    QLockFile lock(lockDir.filePath(
        QStringLiteral("LCK..") + QFileInfo(harness->simulatorLinkPath()).fileName()));
    QVERIFY(lock.tryLock(0));

    QVERIFY(harness->waitForSimulatorReplugs(1, 15000));
    const int replugged = harness->findSimulatorReplug();
    const qint64 backNs = eventNs(replugged);
    QVERIFY2(
        E2eHarness::waitUntil(
            [this] { return faults::lastStatus(harness->bridgeLog()) == "Port Blocked"; }, 5000),
        qPrintable(harness->bridgeLog()));
    // Held for a few tries: blocked all along, the game still fed, the port left alone.
    const qint64 heldFromNs = E2eHarness::nowNs();
    QVERIFY2(!harness->waitForSimulatorEvent(QStringLiteral("cmd S"), replugged, LooksWindowMs),
        qPrintable(harness->bridgeLog()));
    const qint64 heldToNs = E2eHarness::nowNs();
    const double heldRate = faults::datagramRate(harness->datagrams(), heldFromNs, heldToNs);
    const quint32 frozen = counterBefore(heldToNs);
    for (const StateDatagram &datagram : between(harness->datagrams(), backNs, heldToNs))
        QCOMPARE(counterOf(datagram), frozen);
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), QStringLiteral("Port Blocked"));
    QCOMPARE(harness->findSimulatorEvent(QStringLiteral("cmd S"), replugged), -1);
    QCOMPARE(harness->bridgeLog().count(QStringLiteral("held by another program")), 1);
    QVERIFY2(heldRate > MinimumRate, qPrintable(QString::number(heldRate)));

    lock.unlock();
    const qint64 freedNs = E2eHarness::nowNs();
    const qint64 freshNs = firstFreshAfter(freedNs, frozen, 10000);
    QVERIFY2(freshNs > 0, qPrintable(harness->bridgeLog()));
    QVERIFY2(waitForSerial(OtherSerial, freedNs), qPrintable(harness->bridgeLog()));
    qInfo("measured: %s: %.0f datagrams/s while held; fresh frames %.3f s after the port was "
          "freed",
        tag(), heldRate, seconds(freshNs - freedNs));
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), QStringLiteral("Acquring data - UART"));

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 5.0);
}

void tst_Reconnect::replugIntoAPortWithoutPermission()
{
    // Root opens any device whatever its mode; run the bridge unprivileged then. The
    // simulator's terminals are its own (mode 600): the first is opened up for the bridge,
    // the one after the replug only later.
    faults::UnprivilegedBridge bridge;
    if (!bridge.unavailableReason().isEmpty())
        QSKIP(
            qPrintable(QStringLiteral("cannot show a denied open: ") + bridge.unavailableReason()));
    const QString link = harness->simulatorLinkPath();
    QVERIFY(harness->startSimulator({ QStringLiteral("--serial"), QString::number(Serial),
        QStringLiteral("--link"), link, QStringLiteral("--unplug-after"), QStringLiteral("1.5"),
        QStringLiteral("--replug-after"), QStringLiteral("0.5"), QStringLiteral("--replug-serial"),
        QString::number(OtherSerial) }));
    QVERIFY(::chmod(QFile::encodeName(QFileInfo(link).path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(harness->simulatorPort()).constData(), 0666) == 0);
    QVERIFY(bridge.start({ QStringLiteral("--port"), link }));
    QVERIFY2(bridge.waitForLog(QString::number(Serial), 10000), qPrintable(bridge.log()));

    QVERIFY(harness->waitForSimulatorReplugs(1, 15000));
    const int replugged = harness->findSimulatorReplug();
    QVERIFY2(E2eHarness::waitUntil(
                 [&] { return faults::lastStatus(bridge.log()) == "Receiver problem"; }, 5000),
        qPrintable(bridge.log()));
    // Tried every second meanwhile: blocked all along, the reason said once.
    QVERIFY2(!harness->waitForSimulatorEvent(QStringLiteral("cmd S"), replugged, LooksWindowMs),
        qPrintable(bridge.log()));
    QString log = bridge.log();
    QCOMPARE(faults::lastStatus(log), QStringLiteral("Receiver problem"));
    QCOMPARE(log.count(QStringLiteral("cannot open")), 1);
    QVERIFY2(log.contains(QStringLiteral("Permission denied")), qPrintable(log));
    QCOMPARE(harness->findSimulatorEvent(QStringLiteral("cmd S"), replugged), -1);

    QVERIFY(::chmod(QFile::encodeName(harness->simulatorPort()).constData(), 0666) == 0);
    QVERIFY2(bridge.waitForLog(QString::number(OtherSerial), 10000), qPrintable(bridge.log()));
    log = bridge.log();
    QVERIFY2(log.contains(QStringLiteral("receiver reconnected on ") + link), qPrintable(log));
    QCOMPARE(faults::lastStatus(log), QStringLiteral("Acquring data - UART"));

    QVERIFY(bridge.terminate());
    QVERIFY2(bridge.waitForExit(8000), qPrintable(bridge.log()));
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    // No game is on the unprivileged bridge's PATH: the game that could not start decides the
    // exit code, though the signal ended the run.
    QVERIFY2(
        bridge.log().contains(QStringLiteral("cannot start the game")), qPrintable(bridge.log()));
    QVERIFY2(bridge.exitCode() == E2eHarness::ExitGameError, qPrintable(bridge.log()));
}

void tst_Reconnect::terminationWhileTheReceiverIsAway_data()
{
    QTest::addColumn<bool>("heldWhenBack");
    QTest::addColumn<QString>("statusText");
    QTest::newRow("receiver away") << false << "No receiver";
    QTest::newRow("back, held by another program") << true << "Port Blocked";
}

void tst_Reconnect::terminationWhileTheReceiverIsAway()
{
    QFETCH(bool, heldWhenBack);
    QFETCH(QString, statusText);
    QTemporaryDir lockDir;
    QVERIFY(lockDir.isValid());
    QProcessEnvironment environment = harness->bridgeEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), lockDir.path());
    startRun({ QStringLiteral("--unplug-after"), QStringLiteral("1"),
                 QStringLiteral("--replug-after"), heldWhenBack ? "0.3" : "60" },
        {}, environment);
    if (QTest::currentTestFailed())
        return;
    QLockFile lock(lockDir.filePath(
        QStringLiteral("LCK..") + QFileInfo(harness->simulatorLinkPath()).fileName()));
    QVERIFY(lock.tryLock(0));
    QVERIFY(harness->waitForSimulatorEvent(QStringLiteral("unplug"), 0, 10000));
    if (heldWhenBack)
        QVERIFY(harness->waitForSimulatorReplugs(1, 10000));
    // A look or two for the receiver under way: the status it leads to, then a second past it.
    QVERIFY2(E2eHarness::waitUntil(
                 [&] { return faults::lastStatus(harness->bridgeLog()) == statusText; }, 5000),
        qPrintable(harness->bridgeLog()));
    QVERIFY(!harness->waitForBridgeExit(1000));
    QCOMPARE(faults::lastStatus(harness->bridgeLog()), statusText);

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    // Nothing to stop on a port that is not open: no wait on it.
    expectOrderlyExit(sentAt, 3.0);
}

// --- again and again --------------------------------------------------------------------

void tst_Reconnect::repeatedUnplugAndReplug()
{
    constexpr int Cycles = 10;
    startRun(
        { QStringLiteral("--unplug-after"), QStringLiteral("1"), QStringLiteral("--replug-after"),
            QStringLiteral("0.5"), QStringLiteral("--replug-count"), QString::number(Cycles) });
    if (QTest::currentTestFailed())
        return;
    const qint64 pid = harness->bridgePid();
    QVector<double> latencies;
    QVector<qint64> resident;
    QVector<int> descriptors;
    for (int cycle = 1; cycle <= Cycles; ++cycle) {
        QVERIFY2(harness->waitForSimulatorReplugs(cycle, 15000), qPrintable(harness->bridgeLog()));
        const qint64 backNs = eventNs(harness->simulatorEvents().size() - 1);
        const qint64 freshNs = firstFreshAfter(backNs, counterBefore(backNs), 10000);
        QVERIFY2(freshNs > 0, qPrintable(QStringLiteral("cycle %1").arg(cycle)));
        latencies.append(seconds(freshNs - backNs));
        // Once the exchange on the new port is over and streaming again: the steady state of
        // each cycle.
        QVERIFY(E2eHarness::waitUntil(
            [&] {
                const QStringList events = harness->simulatorEvents();
                return faults::countEvents(events, QStringLiteral("reply serial")) > cycle
                    && harness->findSimulatorEvent(QStringLiteral("cmd S"),
                           int(events.lastIndexOf(QStringLiteral("reply serial"))))
                    >= 0;
            },
            10000));
        QVERIFY(harness->waitForDatagrams(20, E2eHarness::nowNs(), 5000));
        resident.append(E2eHarness::residentKb(pid));
        descriptors.append(E2eHarness::openDescriptors(pid));
    }
    QCOMPARE(harness->bridgeLog().count(QStringLiteral("receiver reconnected on")), Cycles);

    QVector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    auto join = [](const auto &values) {
        QStringList texts;
        for (const auto value : values)
            texts << QString::number(value);
        return texts.join(QLatin1Char(' '));
    };
    qInfo("measured: fresh frames after the port came back, over %d replugs: min %.3f s, "
          "median %.3f s, max %.3f s",
        Cycles, sorted.first(), sorted.at(sorted.size() / 2), sorted.last());
    qInfo("measured: resident kB by cycle: %s; descriptors: %s", qPrintable(join(resident)),
        qPrintable(join(descriptors)));
    for (const double latency : latencies)
        QVERIFY2(latency < FreshWithinSeconds, qPrintable(join(latencies)));
    // Flat: the late cycles hold what the early ones held, within a little allocator slack.
    const qint64 earlyKb = *std::max_element(resident.begin() + 1, resident.begin() + 4);
    const qint64 lateKb = *std::max_element(resident.end() - 3, resident.end());
    if (ResidentMemoryMeaningful)
        QVERIFY2(lateKb - earlyKb < 2048, qPrintable(join(resident)));
    const int earlyFds = *std::max_element(descriptors.begin() + 1, descriptors.begin() + 4);
    const int lateFds = *std::max_element(descriptors.end() - 3, descriptors.end());
    QVERIFY2(lateFds <= earlyFds, qPrintable(join(descriptors)));

    const qint64 sentAt = E2eHarness::nowNs();
    QVERIFY(harness->sendSignalToBridge(SIGTERM));
    expectOrderlyExit(sentAt, 5.0);
}

QTEST_MAIN(tst_Reconnect)
#include "tst_reconnect.moc"
