#include "e2eharness.h"
#include "simformula.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <QDir>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/mount.h>

// The bridge's --simulate, --record and --replay from outside: the real programs, the game's
// datagrams on the game's port.
class tst_SessionRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void simulatedReceiverFollowsTheFormula_data();
    void simulatedReceiverFollowsTheFormula();
    void replayGivesTheGameTheRecordedSession();
    void damagedRecordingPlaysUpToTheDamage_data();
    void damagedRecordingPlaysUpToTheDamage();
    void fileThatIsNoRecordingIsRefused();
    void diagnoseChecksTheBridgeOnTheSimulator();
    void fullDiskStopsTheRecordingNotTheRun();

private:
    std::unique_ptr<E2eHarness> harness;
};

namespace {

constexpr float SimulatedSerial = 123456.0f;
// Fields of the state datagram (docs/game-protocol.md): the six values, the two codes, the two
// signals; then the serial number.
constexpr int FirstValueField = 1;
constexpr int SignalBField = 10;
constexpr int SerialField = 14;
// Datagrams checked in a simulated run once the serial number is known.
constexpr int CheckedDatagrams = 600;
// The recorded session: a minute, the cable pulled 20 s after each start of streaming and
// back half a second later, twice.
constexpr qint64 RecordedRunNs = 60LL * 1000 * 1000 * 1000;
constexpr int WaitForRunMs = 150000;

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether the datagram carries frame n of the documented formula, n being its counter value.
bool followsFormula(const StateDatagram &d)
{
    const float counter = d.floats[FirstValueField + 5];
    if (counter < 1.0f)
        return false;
    const simformula::Expected e = simformula::frame(quint32(counter));
    for (int i = 0; i < 6; ++i) {
        if (!sameBits(d.floats[FirstValueField + i], e.values[i]))
            return false;
    }
    return d.floats[7] == e.statusCode && d.floats[8] == e.auxCode && d.floats[9] == e.signalA
        && d.floats[SignalBField] == e.signalB;
}

// The part of a datagram that comes from the receiver's frame.
QByteArray frameKey(const StateDatagram &d)
{
    return d.bytes.mid(4 * FirstValueField, 4 * (SignalBField - FirstValueField + 1));
}

float counterOf(const QByteArray &key)
{
    float counter;
    std::memcpy(&counter, key.constData() + 4 * 5, sizeof counter);
    return counter;
}

// The frames the game got, each once, in the order it first got them.
QVector<QByteArray> distinctFrames(const QVector<StateDatagram> &datagrams)
{
    QVector<QByteArray> frames;
    for (const StateDatagram &d : datagrams) {
        if (d.bytes.size() != 72 || d.floats[FirstValueField + 5] < 1.0f)
            continue;
        const QByteArray key = frameKey(d);
        if (frames.isEmpty() || frames.last() != key)
            frames.append(key);
    }
    return frames;
}

} // namespace

void tst_SessionRun::init()
{
    harness = std::make_unique<E2eHarness>();
    QVERIFY2(harness->listen(), "another program holds 127.0.0.1:65420");
}

void tst_SessionRun::cleanup()
{
    harness.reset();
}

void tst_SessionRun::simulatedReceiverFollowsTheFormula_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("serialAnswered");
    QTest::addColumn<bool>("unplugged");
    QTest::newRow("streaming") << QStringList() << true << false;
    QTest::newRow("no serial-number reply")
        << QStringList { QStringLiteral("--simulate-no-serial") } << false << false;
    QTest::newRow("cable pulled and put back") << QStringList { QStringLiteral("--simulate-unplug"),
        QStringLiteral("1500"), QStringLiteral("--simulate-unplugged-for"), QStringLiteral("500") }
                                               << true << true;
}

void tst_SessionRun::simulatedReceiverFollowsTheFormula()
{
    QFETCH(QStringList, options);
    QFETCH(bool, serialAnswered);
    QFETCH(bool, unplugged);
    QVERIFY(harness->writeStubGame("wait_for_quit\n"));
    QVERIFY(harness->startBridge(
        QStringList { QStringLiteral("--simulate") } + options, harness->bridgeEnvironment()));
    QVERIFY2(harness->waitForBridgeLog(QStringLiteral("simulated receiver"), 15000),
        qPrintable(harness->bridgeLog()));
    // The first line of the log says it.
    QVERIFY2(harness->bridgeLog()
                 .section(QLatin1Char('\n'), 0, 0)
                 .contains(QStringLiteral("port: simulated receiver, serial number 123456")),
        qPrintable(harness->bridgeLog()));
    if (unplugged)
        QVERIFY2(harness->waitForBridgeLog(QStringLiteral("receiver reconnected"), 20000),
            qPrintable(harness->bridgeLog()));
    const auto checked = [&](const StateDatagram &d) {
        return serialAnswered ? d.floats[SerialField] == SimulatedSerial
                              : d.floats[FirstValueField + 5] >= 1.0f;
    };
    // After a replug the number is the receiver's now on the port once it has answered again;
    // until then the datagrams carry none.
    const int since = unplugged ? int(harness->datagrams().size()) : 0;
    QVERIFY2(E2eHarness::waitUntil(
                 [&] {
                     const QVector<StateDatagram> got = harness->datagrams();
                     return std::any_of(got.begin() + qMin(since, int(got.size())), got.end(),
                         checked);
                 },
                 20000),
        qPrintable(harness->bridgeLog()));
    const int from = harness->datagrams().size();
    QVERIFY(harness->waitForDatagrams(CheckedDatagrams, 0, 30000));
    QVERIFY(E2eHarness::waitUntil(
        [&] { return harness->datagrams().size() >= from + CheckedDatagrams; }, 30000));

    const QVector<StateDatagram> datagrams = harness->datagrams();
    float previous = 0;
    QVector<int> steps;
    for (int i = from; i < datagrams.size(); ++i) {
        const StateDatagram &d = datagrams.at(i);
        QCOMPARE(d.bytes.size(), 72);
        QVERIFY2(followsFormula(d), qPrintable(QString::number(i)));
        QCOMPARE(d.floats[SerialField], serialAnswered ? SimulatedSerial : 0.0f);
        const float counter = d.floats[FirstValueField + 5];
        QVERIFY2(counter >= previous, qPrintable(QString::number(i)));
        steps.append(int(counter - previous));
        previous = counter;
    }
    // 1000 frames a second, a datagram every 5 ms: the newest frame is five on, as a rule
    // (a receiver that never answers is stopped for every query, so its stream pauses).
    steps.removeFirst();
    std::sort(steps.begin(), steps.end());
    if (serialAnswered)
        QCOMPARE(steps.at(steps.size() / 2), 5);
    if (unplugged)
        QVERIFY(harness->bridgeLog().contains(QStringLiteral("receiver lost on Simulated")));
    harness->tellStubToQuit();
    QVERIFY(harness->waitForBridgeExit(20000));
    QCOMPARE(harness->bridgeExitCode(), int(E2eHarness::ExitOrdinary));
}

void tst_SessionRun::replayGivesTheGameTheRecordedSession()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("session.rec"));

    QVERIFY(harness->startSimulator({ QStringLiteral("--serial"), QStringLiteral("123456"),
        QStringLiteral("--link"), harness->simulatorLinkPath(), QStringLiteral("--unplug-after"),
        QStringLiteral("20"), QStringLiteral("--replug-after"), QStringLiteral("0.5"),
        QStringLiteral("--replug-count"), QStringLiteral("2") }));
    QVERIFY(harness->writeStubGame("wait_for_quit\n"));
    QVERIFY(harness->startBridge({ QStringLiteral("--port"), harness->simulatorLinkPath(),
                                     QStringLiteral("--record"), file },
        harness->bridgeEnvironment()));
    QVERIFY2(harness->waitForDatagram([](const StateDatagram &) { return true; }, 15000),
        qPrintable(harness->bridgeLog()));
    const qint64 firstNs = harness->datagrams().first().arrivalNs;
    QVERIFY2(harness->waitForDatagram(
                 [&](const StateDatagram &d) { return d.arrivalNs >= firstNs + RecordedRunNs; },
                 WaitForRunMs),
        qPrintable(harness->bridgeLog()));
    QVERIFY(harness->waitForSimulatorReplugs(2, 1000));
    harness->tellStubToQuit();
    QVERIFY(harness->waitForBridgeExit(20000));
    QCOMPARE(harness->bridgeExitCode(), int(E2eHarness::ExitOrdinary));
    const QVector<StateDatagram> recorded = harness->datagrams();

    harness = std::make_unique<E2eHarness>();
    QVERIFY(harness->listen());
    QVERIFY(harness->writeStubGame("wait_for_quit\n"));
    QVERIFY(
        harness->startBridge({ QStringLiteral("--replay"), file }, harness->bridgeEnvironment()));
    // The run ends at the recording's end, as the bridge says.
    QVERIFY2(harness->waitForBridgeExit(WaitForRunMs), qPrintable(harness->bridgeLog()));
    QVERIFY2(harness->bridgeLog().contains(QStringLiteral("the recording has played to its end")),
        qPrintable(harness->bridgeLog()));
    QCOMPARE(harness->bridgeExitCode(), int(E2eHarness::ExitOrdinary));
    const QVector<StateDatagram> replayed = harness->datagrams();

    // Frame by frame: every frame the game got from the replay, bit for bit, is one it got in
    // the recorded session, in the same order.
    const QVector<QByteArray> before = distinctFrames(recorded);
    const QVector<QByteArray> after = distinctFrames(replayed);
    QVERIFY(!after.isEmpty());
    int at = 0;
    for (int i = 0; i < after.size(); ++i) {
        const int from = at;
        while (at < before.size() && before.at(at) != after.at(i))
            ++at;
        QVERIFY2(at < before.size(),
            qPrintable(QStringLiteral("frame %1 of %2 of the replay, counter %3 (the one before: "
                                      "%4), %5 in the recording (looked from its frame %6, "
                                      "counter %7)")
                           .arg(i)
                           .arg(after.size())
                           .arg(double(counterOf(after.at(i))))
                           .arg(i > 0 ? double(counterOf(after.at(i - 1))) : -1.0)
                           .arg(before.contains(after.at(i)) ? "found" : "not found")
                           .arg(from)
                           .arg(from < before.size() ? double(counterOf(before.at(from))) : -1.0)));
    }
    // The serial number as in the recorded session: the simulator's from where the bridge
    // learned it, 0 before.
    const auto serials = [](const QVector<StateDatagram> &datagrams) {
        QSet<float> seen;
        for (const StateDatagram &d : datagrams)
            seen.insert(d.floats[SerialField]);
        return seen;
    };
    // (Where the recording ends, the number may be the simulator's or none: after the second
    // replug it is none until the receiver has answered again.)
    QCOMPARE(serials(replayed), serials(recorded));
    QVERIFY(serials(replayed).contains(SimulatedSerial));
    {
        // Where the replay's frames leave out recorded ones, for the failure below.
        int j = 0;
        for (int i = 0; i < before.size();) {
            if (j < after.size() && before.at(i) == after.at(j)) {
                ++i;
                ++j;
                continue;
            }
            const int from = i;
            while (i < before.size() && (j >= after.size() || before.at(i) != after.at(j)))
                ++i;
            qInfo("recorded frames %d to %d (counters %g to %g) not replayed", from, i - 1,
                double(counterOf(before.at(from))), double(counterOf(before.at(i - 1))));
        }
    }
    // The game sees the newest frame of each cycle, so a cycle of either run that comes late
    // leaves out a frame the other shows: how many match is a figure of the two runs' timing
    // (logged above). A replay at the wrong pace, or cut short, shows half of them or fewer.
    QVERIFY2(after.size() * 4 >= before.size() * 3,
        qPrintable(QStringLiteral("%1 frames recorded, %2 replayed")
                       .arg(before.size())
                       .arg(after.size())));
    const qint64 recordedSpan = recorded.last().arrivalNs - recorded.first().arrivalNs;
    const qint64 replayedSpan = replayed.last().arrivalNs - replayed.first().arrivalNs;
    const double recordedRate = recorded.size() * 1e9 / double(recordedSpan);
    const double replayedRate = replayed.size() * 1e9 / double(replayedSpan);
    qInfo("recorded %d datagrams, %.1f/s; replayed %d, %.1f/s", int(recorded.size()), recordedRate,
        int(replayed.size()), replayedRate);
    // A replay that held the cycle up would lower the cadence well beyond what a loaded
    // machine's late cycles do.
    QVERIFY(qAbs(replayedRate - recordedRate) <= recordedRate / 10);
}

void tst_SessionRun::damagedRecordingPlaysUpToTheDamage_data()
{
    QTest::addColumn<bool>("truncate"); // else a bit is flipped
    QTest::addColumn<double>("where"); // fraction of the file
    QTest::newRow("cut at two thirds") << true << 2.0 / 3;
    QTest::newRow("cut at a third") << true << 1.0 / 3;
    QTest::newRow("a bit flipped half way") << false << 0.5;
}

void tst_SessionRun::damagedRecordingPlaysUpToTheDamage()
{
    QFETCH(bool, truncate);
    QFETCH(double, where);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("simulated.rec"));
    QVERIFY(harness->writeStubGame("wait_for_quit\n"));
    QVERIFY(harness->startBridge({ QStringLiteral("--simulate"), QStringLiteral("--record"), file },
        harness->bridgeEnvironment()));
    QVERIFY(harness->waitForDatagram(
        [](const StateDatagram &d) { return d.floats[SerialField] == SimulatedSerial; }, 20000));
    // A few blocks' worth.
    QVERIFY(harness->waitForDatagrams(1200, 0, 30000));
    harness->tellStubToQuit();
    QVERIFY(harness->waitForBridgeExit(20000));

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const int at = int(bytes.size() * where);
    if (truncate)
        bytes.truncate(at);
    else
        bytes[at] = char(bytes.at(at) ^ 0x10);
    QVERIFY(f.resize(0));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
    f.close();

    harness = std::make_unique<E2eHarness>();
    QVERIFY(harness->listen());
    QVERIFY(harness->writeStubGame("wait_for_quit\n"));
    QVERIFY(
        harness->startBridge({ QStringLiteral("--replay"), file }, harness->bridgeEnvironment()));
    QVERIFY2(harness->waitForBridgeExit(60000), qPrintable(harness->bridgeLog()));
    const QString log = harness->bridgeLog();
    QVERIFY2(log.contains(QStringLiteral("is damaged at byte")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("the recording has played to its end")), qPrintable(log));
    QCOMPARE(harness->bridgeExitCode(), int(E2eHarness::ExitOrdinary));
    // What it played is the simulator's, up to the damage.
    const QVector<StateDatagram> datagrams = harness->datagrams();
    for (const StateDatagram &d : datagrams) {
        if (d.floats[FirstValueField + 5] >= 1.0f)
            QVERIFY(followsFormula(d));
    }
}

void tst_SessionRun::fileThatIsNoRecordingIsRefused()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("the game stutters on Tuesdays\n");
    f.close();
    QVERIFY(harness->writeStubGame("wait_for_quit\n"));
    QVERIFY(
        harness->startBridge({ QStringLiteral("--replay"), file }, harness->bridgeEnvironment()));
    QVERIFY(harness->waitForBridgeExit(20000));
    QCOMPARE(harness->bridgeExitCode(), int(E2eHarness::ExitBadCommandLine));
    QVERIFY2(harness->bridgeLog().contains(QStringLiteral("not a Veltra recording")),
        qPrintable(harness->bridgeLog()));
    QVERIFY(harness->stubStarts().isEmpty());
    QVERIFY(harness->datagrams().isEmpty());
}

// The check of an installed bridge without a receiver (docs/install.md): everything passes on
// the simulated receiver, with a game on PATH and one listening.
void tst_SessionRun::diagnoseChecksTheBridgeOnTheSimulator()
{
    QVERIFY(harness->writeStubGame("wait_for_quit\n"));
    QVERIFY(harness->startBridge({ QStringLiteral("--diagnose"), QStringLiteral("--simulate") },
        harness->bridgeEnvironment()));
    QVERIFY(harness->waitForBridgeExit(60000));
    const QString report = harness->bridgeLog();
    QVERIFY2(harness->bridgeExitCode() == 0, qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("ok    serial number 123456")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("ok    frames come after")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("ok    no bursts")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("Simulated")), qPrintable(report));
    // A check, not a run: the game is looked for, never started.
    QVERIFY(harness->stubStarts().isEmpty());
}

// A recording on a disk that fills up during the run: a tmpfs of a few pages.
void tst_SessionRun::fullDiskStopsTheRecordingNotTheRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    if (::mount("veltra-test", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k")
        != 0)
        QSKIP("a small tmpfs cannot be mounted here (needs root)");
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    const QString file = dir.filePath(QStringLiteral("session.rec"));
    QVERIFY(harness->writeStubGame("wait_for_quit\n"));
    QVERIFY(harness->startBridge({ QStringLiteral("--simulate"), QStringLiteral("--record"), file },
        harness->bridgeEnvironment()));
    const QString stopped = QStringLiteral("Recording stopped: cannot write");
    QVERIFY2(harness->waitForBridgeLog(stopped, 60000), qPrintable(harness->bridgeLog()));
    // The stream goes on as before.
    const int before = harness->datagrams().size();
    QVERIFY(E2eHarness::waitUntil(
        [&] { return harness->datagrams().size() >= before + CheckedDatagrams; }, 30000));
    const QVector<StateDatagram> datagrams = harness->datagrams();
    for (int i = before; i < datagrams.size(); ++i) {
        QVERIFY2(followsFormula(datagrams.at(i)), qPrintable(QString::number(i)));
        QCOMPARE(datagrams.at(i).floats[SerialField], SimulatedSerial);
    }
    harness->tellStubToQuit();
    QVERIFY(harness->waitForBridgeExit(20000));
    QCOMPARE(harness->bridgeExitCode(), int(E2eHarness::ExitOrdinary));
    // Said once.
    QCOMPARE(harness->bridgeLog().count(stopped), 1);
    // What was written stays readable: the export takes its frames.
    const QString csv = QDir::temp().filePath(
        QStringLiteral("veltra-full-disk-%1.csv").arg(QCoreApplication::applicationPid()));
    const auto removeCsv = qScopeGuard([&] { QFile::remove(csv); });
    QProcess exporter;
    exporter.start(QStringLiteral(VELTRA_BIN), { QStringLiteral("--export"), file, csv });
    QVERIFY(exporter.waitForFinished(30000));
    QCOMPARE(exporter.exitCode(), 0);
    QFile rows(csv);
    QVERIFY(rows.open(QIODevice::ReadOnly));
    QVERIFY2(rows.readAll().count('\n') > 1000, qPrintable(csv));
}

QTEST_GUILESS_MAIN(tst_SessionRun)
#include "tst_sessionrun.moc"
