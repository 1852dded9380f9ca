/*
 * Plays recordings through ReplayDevice and checks which bytes come out, at which moment and with
 * which error. A recording is either scripted by hand as a list of records or taken from a
 * simulated session, written to a temporary file and opened by its path as if it were a port. Time
 * passes only when a test moves the shared clock, so limits are checked to the microsecond, one
 * tick before and exactly on them. The tests cover the pace of playing, recorded unplugs, the end
 * and looping, refused and damaged files, and how the bridge's own clears and reads are matched to
 * the recorded ones.
 */
#include "replaydevice.h"
#include "sessionfixture.h"

#include <QTemporaryDir>
#include <QtTest>

using recording::RecordType;
using namespace sessionfixture;

namespace {

// One record of a recording scripted by hand. Times are in microseconds on the recording's own
// clock; what the tests check is their distance from the Opened record before them.
struct Scripted
{
    RecordType type;
    qint64 timeUs;
    QByteArray payload;
};

// Puts the whole script into a single block behind a default header. The records are written as
// they are listed, with no sorting or checking, so a script must give them in the order they are
// to be played.
QByteArray recordingOf(const QVector<Scripted> &script)
{
    QByteArray records;
    for (const Scripted &r : script)
        recording::appendRecord(records, r.type, r.timeUs, r.payload.constData(), r.payload.size());
    return recording::encodeHeader(recording::Header {}) + recording::encodeBlock(records);
}

// A recorded receiver that streams, is unplugged, is away for a while and comes back.
const QVector<Scripted> &unplugScript()
{
    // The first open is at 1000 and not at 0, so a replay that counted from zero would be 1 ms
    // out: "abc" is due 6000 - 1000 = 5000 us after the open, "defg" 10000, the loss 20000 and the
    // second open 999000. "hij" is due 5000 us after that second open. The payload of OpenFailed
    // is one byte, the error code.
    static const QVector<Scripted> script = {
        { RecordType::Opened, 1000, "/dev/ttyUSB0" },
        { RecordType::CommandBytes, 1000, "S" },
        { RecordType::ReceiverBytes, 6000, "abc" },
        { RecordType::ReceiverBytes, 11000, "defg" },
        { RecordType::Lost, 21000, {} },
        { RecordType::Closed, 21000, {} },
        { RecordType::OpenFailed, 500000, QByteArray(1, char(SerialError::NotFound)) },
        { RecordType::Opened, 1000000, "/dev/ttyUSB0" },
        { RecordType::ReceiverBytes, 1005000, "hij" },
    };
    return script;
}

} // namespace

// QtTest calls init() before each test function, and again for each data row, so the directory and
// the clock start anew while the buffer keeps its old bytes.
class tst_ReplayDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void playsAtTheRecordedPace();
    void unplugAndReplugAsRecorded();
    void endsAsAnUnpluggedReceiver();
    void loopsWhenAskedTo();
    void refusesAFileThatIsNoRecording_data();
    void refusesAFileThatIsNoRecording();
    void damagedRecordingPlaysUpToTheDamage();
    void commandsAreTakenAndIgnored();
    void clearStandsForTheRecordedClear_data();
    void clearStandsForTheRecordedClear();
    void recordedSessionComesBackReadForRead();
    void recordedUnplugsComeBackAtTheirMoments();
    void eachReadStandsForOneRecordedRead_data();
    void eachReadStandsForOneRecordedRead();
    void recordingWaitsAtAClearForTheBridgesOwn_data();
    void recordingWaitsAtAClearForTheBridgesOwn();
    void holdAtAClearEndsForABridgeThatMakesNone();

private:
    QString write(const QByteArray &bytes);

    // Replacing it in init() deletes the previous test's directory along with the recording in it.
    std::unique_ptr<QTemporaryDir> dir;
    DrivenClock clock;
    // Holds valid bytes only up to the count the last read returned.
    char buffer[4096];
};

void tst_ReplayDevice::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Starts at 50 s, far from the recorded times, so only a replay that counts from its own open
    // can hand out bytes at the right moment.
    clock.nowUs = 50000000;
}

// Gives an empty path when the file cannot be opened or takes fewer bytes than asked. The file is
// flushed and closed by its destructor on return, so the caller can open the path at once.
QString tst_ReplayDevice::write(const QByteArray &bytes)
{
    const QString path = dir->filePath(QStringLiteral("session.rec"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

void tst_ReplayDevice::playsAtTheRecordedPace()
{
    // The first argument chooses looping: false plays the recording once.
    ReplayDevice device(false, clock.function());
    const QString path = write(recordingOf(unplugScript()));
    QVERIFY(device.open(path));
    QCOMPARE(device.portName(), path);
    const qint64 start = clock.nowUs;
    // A recorded read is handed out at most half a cycle early.
    clock.nowUs = start + 5000 - ReplayDevice::ReadMatchWindowUs - 1;
    // One microsecond before the window opens the read gives 0, which means nothing yet and is no
    // error; the next read, on the edge itself, already gets the bytes.
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
    clock.nowUs = start + 5000 - ReplayDevice::ReadMatchWindowUs;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(3));
    QCOMPARE(QByteArray(buffer, 3), QByteArray("abc"));
    // A read smaller than a recorded one takes the rest later, in order.
    clock.nowUs = start + 15000;
    // "defg" was due at 10000 and the clock stands at 15000. The loss, due at 20000, is still
    // ahead, so the third read gives 0 and not -1.
    QCOMPARE(device.read(buffer, 2), qint64(2));
    QCOMPARE(QByteArray(buffer, 2), QByteArray("de"));
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(2));
    QCOMPARE(QByteArray(buffer, 2), QByteArray("fg"));
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
    QCOMPARE(device.error(), SerialError::None);
}

void tst_ReplayDevice::unplugAndReplugAsRecorded()
{
    ReplayDevice device(false, clock.function());
    QVERIFY(device.open(write(recordingOf(unplugScript()))));
    const qint64 start = clock.nowUs;
    // At 30 ms both recorded reads and the loss at 20 ms are overdue. The 3 + 4 bytes come first,
    // in one read, and the loss is reported only by the next read, so no byte before an unplug is
    // dropped.
    clock.nowUs = start + 30000;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(7));
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QCOMPARE(device.error(), SerialError::Lost);
    QVERIFY(!device.ended()); // a recorded unplug, not the end
    QVERIFY(device.isOpen()); // lost, until the owner closes it
    QVERIFY(!device.write("S", 1));
    device.close();

    // The recorded bridge got the port back 999000 us after its first open. One microsecond
    // earlier the open still fails as it would for a receiver that is away.
    clock.nowUs = start + 998999;
    QVERIFY(!device.open(device.portName()));
    QCOMPARE(device.error(), SerialError::NotFound);
    // The bridge comes back later than the recorded bridge did: the recording goes on from
    // its open all the same, at its pace from there.
    const qint64 reopened = start + 1200000;
    clock.nowUs = reopened;
    // This open is 201 ms later than the recorded one. "hij" keeps its distance of 5000 us from
    // the open and is not handed out as overdue.
    QVERIFY(device.open(device.portName()));
    clock.nowUs = reopened + 5000 - ReplayDevice::ReadMatchWindowUs - 1;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
    clock.nowUs = reopened + 5000 - ReplayDevice::ReadMatchWindowUs;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(3));
    QCOMPARE(QByteArray(buffer, 3), QByteArray("hij"));
}

void tst_ReplayDevice::endsAsAnUnpluggedReceiver()
{
    ReplayDevice device(false, clock.function());
    QVERIFY(device.open(write(recordingOf(
        { { RecordType::Opened, 0, "p" }, { RecordType::ReceiverBytes, 5000, "abc" } }))));
    // At 10 ms the only recorded bytes, due at 5 ms, are overdue and nothing follows them. The
    // loss that comes next looks like an unplug to the owner; ended() and the error text tell the
    // two apart.
    clock.nowUs += 10000;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(3));
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QCOMPARE(device.error(), SerialError::Lost);
    QVERIFY(device.ended());
    QVERIFY(device.errorString().contains(QStringLiteral("ended")));
    device.close();
    // However long the owner waits, a recording that has ended does not come back: ten seconds
    // later the open still finds no device.
    clock.nowUs += 10000000;
    QVERIFY(!device.open(device.portName()));
    QCOMPARE(device.error(), SerialError::NotFound);
}

void tst_ReplayDevice::loopsWhenAskedTo()
{
    ReplayDevice device(true, clock.function());
    QVERIFY(device.open(write(
        recordingOf({ { RecordType::Opened, 0, "p" }, { RecordType::ReceiverBytes, 5000, "abc" },
            { RecordType::ReceiverBytes, 10000, "de" } }))));
    // A round lasts until its last record, at 10 ms. So "abc" is due at 5, 15 and 25 ms and "de"
    // at 10, 20 and 30 ms. The last read is at 30001 us, and the fourth "abc", due at 35 ms, stays
    // out.
    const qint64 start = clock.nowUs;
    QByteArray played;
    // Three rounds of 10 ms each, read every millisecond: the pace runs on across the seam.
    for (qint64 t = 1; t <= 31000; t += 1000) {
        clock.nowUs = start + t;
        const qint64 got = device.read(buffer, sizeof buffer);
        QVERIFY(got >= 0);
        played += QByteArray(buffer, int(got));
    }
    QCOMPARE(played, QByteArray("abcdeabcdeabcde"));
    QCOMPARE(device.error(), SerialError::None);
    QVERIFY(!device.ended());
}

void tst_ReplayDevice::refusesAFileThatIsNoRecording_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A part of the error text that must appear, so that the refusals are told apart and not
    // merely counted as failures.
    QTest::addColumn<QString>("says");
    QTest::newRow("empty file") << QByteArray() << "not a Veltra recording";
    QTest::newRow("a log file") << QByteArray("2027-01-02 06:00:00 bridge started\n")
                                << "not a Veltra recording";
    QByteArray future = recording::encodeHeader(recording::Header {});
    // Byte 8 of the header is where the format number is read from, as the expected message shows.
    future[8] = 2;
    QTest::newRow("a later format") << future << "format 2";
    QTest::newRow("a header and no receiver")
        << recording::encodeHeader(recording::Header {}) << "no receiver was open";
}

void tst_ReplayDevice::refusesAFileThatIsNoRecording()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    ReplayDevice device(false, clock.function());
    QVERIFY(!device.open(write(bytes)));
    QVERIFY(!device.isOpen());
    // Other and not NotFound: NotFound is what a receiver that is away gives, and a file that
    // cannot be played must not look like one that may come back.
    QCOMPARE(device.error(), SerialError::Other);
    QVERIFY2(device.errorString().contains(says), qPrintable(device.errorString()));

    ReplayDevice missing(false, clock.function());
    QVERIFY(!missing.open(dir->filePath(QStringLiteral("missing.rec"))));
    QCOMPARE(missing.error(), SerialError::Other);
}

void tst_ReplayDevice::damagedRecordingPlaysUpToTheDamage()
{
    QVector<qint64> offsets;
    QVector<int> recordsBefore;
    const RecordedSession session
        = recordSimulatedSession(3000, 16 * 1024, &offsets, &recordsBefore);
    // The cut below needs a third offset, and the index would be out of range without it.
    QVERIFY(offsets.size() >= 3);
    QByteArray file = session.file;
    // The cut falls 100 bytes past the third offset. The damage is reported at that offset, where
    // the broken part starts, and not at the cut; what lies before it still plays.
    file.truncate(int(offsets[2] + 100));

    ReplayDevice device(false, clock.function());
    // Must be set before the open, which gives the warning. QtTest also fails the test if the
    // message does not come, so this checks the byte and the record number too.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral(".*damaged at byte %1 .*record %2 .*")
                               .arg(offsets[2])
                               .arg(recordsBefore[2])));
    QVERIFY(device.open(write(file)));
    QByteArray played;
    qint64 got = 0;
    // Ends at the first -1. The cap of 2000 cycles keeps a replay that never ends from hanging the
    // test.
    for (int cycle = 0; cycle < 2000 && got >= 0; ++cycle) {
        clock.nowUs += CycleUs;
        got = device.read(buffer, sizeof buffer);
        if (got > 0)
            played += QByteArray(buffer, int(got));
    }
    QCOMPARE(got, qint64(-1));
    QCOMPARE(device.error(), SerialError::Lost);
    QVERIFY2(device.errorString().contains(QStringLiteral("byte %1").arg(offsets[2])),
        qPrintable(device.errorString()));
    QCOMPARE(played, receiverBytesOf(device.contents()));
    // An empty result would pass the startsWith() below without proving anything.
    QVERIFY(!played.isEmpty());
    QVERIFY(bytesOf(session.reads).startsWith(played));
}

void tst_ReplayDevice::commandsAreTakenAndIgnored()
{
    ReplayDevice device(false, clock.function());
    // Before the open there is no receiver to take a command.
    QVERIFY(!device.write("S", 1));
    QVERIFY(device.open(write(recordingOf(unplugScript()))));
    QVERIFY(device.write("PY", 2));
    clock.nowUs += 15000;
    // The 7 bytes due by 10 ms come just as they do without a command.
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(7));
}

void tst_ReplayDevice::clearStandsForTheRecordedClear_data()
{
    QTest::addColumn<qint64>("clearAtUs"); // after the replay's start
    QTest::addColumn<QByteArray>("readAfter"); // 95 ms after the clear
    QTest::addColumn<bool>("matched");
    // Recorded: bytes read at 5 ms and 450 ms, the clear at 505 ms, the reply at 508 ms.
    QTest::newRow("at the recorded moment") << qint64(505000) << QByteArray("F4reply") << true;
    // The reply was recorded at 508 ms, so on the recording's clock alone it would be overdue here
    // and the clear would throw it away. It is counted from the replaying bridge's clear instead
    // and survives.
    QTest::newRow("late, after the reply was due")
        << qint64(510000) << QByteArray("F4reply") << true;
    // At 400 ms only "early;" is due and is thrown away. "late;" was recorded at 450 ms and stays,
    // and the clear still counts as the one recorded 105 ms later.
    QTest::newRow("early: what was not due yet stays")
        << qint64(400000) << QByteArray("late;F4reply") << true;
    // The recorded clear is still ahead: the reply waits for it.
    QTest::newRow("far too early") << qint64(100000) << QByteArray("late;") << false;
}

void tst_ReplayDevice::clearStandsForTheRecordedClear()
{
    QFETCH(qint64, clearAtUs);
    QFETCH(QByteArray, readAfter);
    QFETCH(bool, matched);
    ReplayDevice device(false, clock.function());
    QVERIFY(device.open(write(
        recordingOf({ { RecordType::Opened, 0, "p" }, { RecordType::ReceiverBytes, 5000, "early;" },
            { RecordType::ReceiverBytes, 450000, "late;" }, { RecordType::Cleared, 505000, {} },
            { RecordType::ReceiverBytes, 508000, "F4reply" },
            { RecordType::ReceiverBytes, 2000000, "after" } }))));
    const qint64 start = clock.nowUs;
    clock.nowUs = start + clearAtUs;
    device.clear();
    // Reads 95 ms after the later of the two clears, so the early rows also get past the recorded
    // one: a clear at 400 ms reads at 600 ms, one at 510 ms reads at 605 ms.
    clock.nowUs = start + std::max<qint64>(clearAtUs, 505000) + 95000;
    QCOMPARE(QByteArray(buffer, int(device.read(buffer, sizeof buffer))), readAfter);
    // In the unmatched row the recorded clear is still waiting, so a second clear could not be
    // expected to be a plain one.
    if (!matched)
        return;
    // The recorded clear has been matched: a second clear is a plain one.
    clock.nowUs += 100000;
    // "after" is recorded at 2 s, far from due. The second clear must not bring it forward.
    device.clear();
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
}

// However late the replaying bridge's cycles run, what the recorded bridge read after its clear
// comes after the replaying bridge's clear, as far after it as it was recorded; a bridge that
// makes no clear there gets it once the hold is over.
void tst_ReplayDevice::recordingWaitsAtAClearForTheBridgesOwn_data()
{
    QTest::addColumn<qint64>("lateUs"); // the replaying bridge's clear after the recorded one
    QTest::newRow("a cycle late") << qint64(5000);
    QTest::newRow("a stall of 300 ms") << qint64(300000);
    // One microsecond longer and the recording would go on without the clear.
    QTest::newRow("just within the hold") << ReplayDevice::ClearHoldUs - 1;
}

void tst_ReplayDevice::recordingWaitsAtAClearForTheBridgesOwn()
{
    QFETCH(qint64, lateUs);
    ReplayDevice device(false, clock.function());
    QVERIFY(device.open(write(recordingOf({ { RecordType::Opened, 0, "p" },
        { RecordType::ReceiverBytes, 5000, "a" }, { RecordType::Cleared, 10000, {} },
        { RecordType::CommandBytes, 10000, "Y" }, { RecordType::ReceiverBytes, 14000, "F4" },
        { RecordType::ReceiverBytes, 19000, "b" } }))));
    const qint64 start = clock.nowUs;
    // The bridge reads every cycle up to its clear, as it does while it waits to ask.
    QByteArray beforeClear;
    // Without the hold, "F4" and "b" would turn up in these reads once the clock passed 14 and 19
    // ms. Only "a" may come.
    for (clock.nowUs = start + 5000; clock.nowUs < start + 10000 + lateUs; clock.nowUs += 5000)
        beforeClear += QByteArray(buffer, int(device.read(buffer, sizeof buffer)));
    QCOMPARE(beforeClear, QByteArray("a"));
    // The loop steps by 5000 and may overshoot a clear that is no multiple of it, so the clock is
    // set to the exact moment.
    clock.nowUs = start + 10000 + lateUs;
    device.clear();
    clock.nowUs += 4000 - ReplayDevice::ReadMatchWindowUs - 1;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
    clock.nowUs += 1;
    QCOMPARE(QByteArray(buffer, int(device.read(buffer, sizeof buffer))), QByteArray("F4"));
    // "b" was recorded 5000 us after "F4", so this read falls exactly on the edge of its window
    // again: the pace after the clear is the recorded one.
    clock.nowUs += 5000;
    QCOMPARE(QByteArray(buffer, int(device.read(buffer, sizeof buffer))), QByteArray("b"));
}

void tst_ReplayDevice::holdAtAClearEndsForABridgeThatMakesNone()
{
    ReplayDevice device(false, clock.function());
    QVERIFY(device.open(write(recordingOf({ { RecordType::Opened, 0, "p" },
        { RecordType::Cleared, 10000, {} }, { RecordType::ReceiverBytes, 14000, "F4" },
        { RecordType::ReceiverBytes, 19000, "b" } }))));
    const qint64 start = clock.nowUs;
    clock.nowUs = start + 10000 + ReplayDevice::ClearHoldUs - 1;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
    // The recording goes on from the end of the hold, at its pace.
    clock.nowUs += 1;
    // "F4" was recorded 4 ms after the clear and is now counted from the end of the hold. It is
    // not handed out at once, although its own time of 14 ms is long past.
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
    clock.nowUs += 4000;
    QCOMPARE(QByteArray(buffer, int(device.read(buffer, sizeof buffer))), QByteArray("F4"));
    clock.nowUs += 5000;
    QCOMPARE(QByteArray(buffer, int(device.read(buffer, sizeof buffer))), QByteArray("b"));
}

void tst_ReplayDevice::recordedSessionComesBackReadForRead()
{
    // The bridge's own pattern against the replay, as against the recorded receiver: every
    // read returns what the recorded read returned, bit for bit, serial-number reply and all,
    // at the same moment after the open.
    const RecordedSession session = recordSimulatedSession(5000);
    // Guards against a session so short that the comparison would prove little.
    QVERIFY(session.reads.size() > 500);
    ReplayDevice device(false, clock.function());
    const qint64 start = clock.nowUs;
    const QVector<Read> replayed = runBridgePattern(device, clock, 5000, true, write(session.file));
    // Must come before the loop, which indexes both lists by the length of one; a failed QCOMPARE
    // leaves the test.
    QCOMPARE(replayed.size(), session.reads.size());
    for (int i = 0; i < replayed.size(); ++i) {
        QCOMPARE(replayed[i].timeUs - start, session.reads[i].timeUs);
        QCOMPARE(replayed[i].bytes, session.reads[i].bytes);
    }
}

void tst_ReplayDevice::recordedUnplugsComeBackAtTheirMoments()
{
    // The recording runs on its own clock, whose times are compared below as they stand; only the
    // replay's times need their start taken off.
    DrivenClock recordClock;
    RecordRing ring(16 << 20);
    SimulatedReceiverOptions options;
    options.pullAfterMs = 1500;
    options.pulledForMs = 350;
    options.pulls = 2;
    RecordingDevice recorded(std::make_unique<SimulatedDevice>(options, recordClock.function()),
        ring, recordClock.function());
    const QVector<Read> original = runBridgePattern(recorded, recordClock, 6000);
    recorded.close();
    // An entry with no bytes marks a loss or a reopen. The exact count of 4 also shows that the
    // simulated pulls really happened within the 6 seconds.
    const auto losses = std::count_if(
        original.begin(), original.end(), [](const Read &r) { return r.bytes.isEmpty(); });
    QCOMPARE(int(losses), 4); // two losses, each with its reopen

    ReplayDevice device(false, clock.function());
    const qint64 start = clock.nowUs;
    const QVector<Read> replayed
        = runBridgePattern(device, clock, 6000, true, write(fileFrom(ring)));
    QCOMPARE(replayed.size(), original.size());
    for (int i = 0; i < replayed.size(); ++i) {
        QCOMPARE(replayed[i].timeUs - start, original[i].timeUs);
        QCOMPARE(replayed[i].bytes, original[i].bytes);
    }
}

// Recorded reads a cycle apart, read by cycles that jitter against them: each read takes one
// recorded read, the next as long as it is less than half a cycle late, both once it is later.
void tst_ReplayDevice::eachReadStandsForOneRecordedRead_data()
{
    QTest::addColumn<QVector<qint64>>("readsAtUs"); // after the open
    QTest::addColumn<int>("readSize");
    QTest::addColumn<QByteArray>("handedOut"); // what each read gave, separated by '|'
    // The rows stand on the edges of the window: w - 1 late still leaves a recorded read on its
    // own, w late joins it to the one before, and w early is already early enough.
    const qint64 w = ReplayDevice::ReadMatchWindowUs;
    QTest::newRow("on the recorded cycles")
        << QVector<qint64> { 5000, 10000, 15000 } << 64 << QByteArray("a|bb|c");
    QTest::newRow("a cycle a little early, the next a little late")
        << QVector<qint64> { 5000, 10000 - w + 1, 15000 + w - 1 } << 64 << QByteArray("a|bb|c");
    // At 15000 + w, "bb" is overdue by more than a cycle and "c" by exactly w, so one read takes
    // both.
    QTest::newRow("a cycle half a cycle late takes the one it missed too")
        << QVector<qint64> { 5000, 15000 + w } << 64 << QByteArray("a|bbc");
    QTest::newRow("every cycle late by less than half a cycle") << QVector<qint64> { 5000 + w - 1,
        10000 + w - 1, 15000 + w - 1 } << 64 << QByteArray("a|bb|c");
    QTest::newRow("every cycle early by half a cycle")
        << QVector<qint64> { 5000 - w, 10000 - w, 15000 - w } << 64 << QByteArray("a|bb|c");
    // The late read has room for the one it missed, not for the next one whole.
    QTest::newRow("a late read too small for two recorded reads")
        << QVector<qint64> { 5000, 15000 + w, 15000 + w } << 2 << QByteArray("a|bb|c");
    // With room for one byte, the first read is filled by "a" alone and "bb" takes the next two
    // reads, all at the same moment.
    QTest::newRow("a recorded read larger than the read, taken in parts")
        << QVector<qint64> { 10000, 10000, 10000 } << 1 << QByteArray("a|b|b");
}

void tst_ReplayDevice::eachReadStandsForOneRecordedRead()
{
    QFETCH(QVector<qint64>, readsAtUs);
    QFETCH(int, readSize);
    QFETCH(QByteArray, handedOut);
    ReplayDevice device(false, clock.function());
    // The GameStatus record lies between two reads and its "s" must not show up among the
    // receiver's bytes. "z" at 60 ms lies beyond the rows' reads and keeps the recording from
    // ending at "c".
    QVERIFY(device.open(write(recordingOf({ { RecordType::Opened, 0, "p" },
        { RecordType::ReceiverBytes, 5000, "a" }, { RecordType::GameStatus, 9000, "s" },
        { RecordType::ReceiverBytes, 10000, "bb" }, { RecordType::ReceiverBytes, 15000, "c" },
        { RecordType::ReceiverBytes, 60000, "z" } }))));
    const qint64 start = clock.nowUs;
    QByteArrayList got;
    for (qint64 at : readsAtUs) {
        clock.nowUs = start + at;
        const qint64 n = device.read(buffer, readSize);
        QVERIFY(n >= 0);
        got.append(QByteArray(buffer, int(n)));
    }
    // The separator makes the split into reads part of the check: "a|bbc" and "a|bb|c" hold the
    // same bytes but differ here.
    QCOMPARE(got.join('|'), handedOut);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ReplayDevice)
#include "tst_replaydevice.moc"
