/*
 * Checks the recording of a receiver session along its whole path. A RecordingDevice wraps the
 * simulated device and pushes each call into a RecordRing, a RecordingWriter carries the ring's
 * records to a file, readRecording() turns the file's bytes back into Contents, and
 * exportFramesCsv() makes a table of them. Some tests stop halfway: they encode records by hand,
 * or let fileFrom() build the file's bytes straight from the ring without a writer. Simulated time
 * stands still until a test moves its DrivenClock, so expected record times and byte counts are
 * exact numbers.
 */
#include "recordingexport.h"
#include "recordingformat.h"
#include "recordingreader.h"
#include "recordingwriter.h"
#include "sessionfixture.h"
#include "simformula.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using recording::RecordType;
using namespace sessionfixture;

// There is no init() or cleanup(): every test builds its own ring, clock and files on the stack,
// so the tests share no state and can run alone or in another order.
class tst_Recording : public QObject
{
    Q_OBJECT

private slots:
    void headerAndRecordsComeBack();
    void receiverBytesOfAnyValueComeBack();
    void ringKeepsOrderAcrossItsEnd();
    void fullRingDropsAndReportsAGap();
    void deviceCopiesEveryCallWithItsTime();
    void deviceRecordsALossOnce();
    void failedOpenIsRecordedWithItsError();
    void writerWritesAReadableFile();
    void writerRefusesAFileItCannotCreate();
    void writerWritesWhatWaitsWithinAFlushInterval();
    // Qt Test pairs this with damagedFile() by the _data suffix and runs that test once for each
    // row added here, so the two names must change together.
    void damagedFile_data();
    void damagedFile();
    void exportHasOneRowPerFrame();
};

void tst_Recording::headerAndRecordsComeBack()
{
    recording::Header header;
    header.startedAtMs = 1798848000123;
    header.bridgeVersion = QStringLiteral("0.1.0");
    // Letters outside ASCII show that the name comes back by its characters, whatever their length
    // in bytes.
    header.portName = QStringLiteral("/dev/serial/by-id/usb-Ünï-if00");
    QByteArray records;
    const char status[24] = { 0, 0, char(0xC0), 0x40 };
    const char error = char(SerialError::InUse);
    char serial[4];
    qToLittleEndian<qint32>(123456, serial);
    // A gap's payload is 12 bytes without padding: the count of lost records in the first 4, then
    // the count of their payload bytes in the next 8, both little-endian. Here that is 3 records
    // and 630 bytes.
    char gap[12];
    qToLittleEndian<quint32>(3, gap);
    qToLittleEndian<quint64>(630, gap + 4);
    recording::appendRecord(records, RecordType::OpenFailed, 0, &error, 1);
    recording::appendRecord(records, RecordType::Opened, 10, "/dev/ttyUSB0", 12);
    recording::appendRecord(records, RecordType::CommandBytes, 20, "S", 1);
    recording::appendRecord(records, RecordType::ReceiverBytes, 5020, "VEabcZZ", 7);
    recording::appendRecord(records, RecordType::GameStatus, 5030, status, 24);
    // A null pointer with size 0 is a valid payload: Cleared, Lost and Closed consist of their
    // type and time alone.
    recording::appendRecord(records, RecordType::Cleared, 6000, nullptr, 0);
    recording::appendRecord(records, RecordType::SerialNumber, 7000, serial, 4);
    // Carries the same time as the record before it: equal times are allowed and must keep their
    // order.
    recording::appendRecord(records, RecordType::Gap, 7000, gap, 12);
    recording::appendRecord(records, RecordType::Lost, 8000, nullptr, 0);
    recording::appendRecord(records, RecordType::Closed, 8001, nullptr, 0);
    const QByteArray file = recording::encodeHeader(header) + recording::encodeBlock(records);

    const recording::Contents contents = recording::readRecording(file);
    QVERIFY(contents.isRecording);
    QVERIFY(contents.complete);
    QCOMPARE(contents.header.formatVersion, recording::FormatVersion);
    QCOMPARE(contents.header.startedAtMs, header.startedAtMs);
    QCOMPARE(contents.header.bridgeVersion, header.bridgeVersion);
    QCOMPARE(contents.header.portName, header.portName);
    // QCOMPARE leaves the test function on a mismatch, so the indexing below is reached only with
    // ten records there.
    QCOMPARE(int(contents.records.size()), 10);
    const RecordType types[10]
        = { RecordType::OpenFailed, RecordType::Opened, RecordType::CommandBytes,
              RecordType::ReceiverBytes, RecordType::GameStatus, RecordType::Cleared,
              RecordType::SerialNumber, RecordType::Gap, RecordType::Lost, RecordType::Closed };
    const qint64 times[10] = { 0, 10, 20, 5020, 5030, 6000, 7000, 7000, 8000, 8001 };
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(contents.records[std::size_t(i)].type, types[i]);
        QCOMPARE(contents.records[std::size_t(i)].timeUs, times[i]);
    }
    QCOMPARE(contents.payload(contents.records[0]), QByteArray(1, error));
    QCOMPARE(contents.payload(contents.records[1]), QByteArray("/dev/ttyUSB0"));
    QCOMPARE(contents.payload(contents.records[3]), QByteArray("VEabcZZ"));
    QCOMPARE(contents.payload(contents.records[4]), QByteArray(status, 24));
    QCOMPARE(qFromLittleEndian<qint32>(contents.payload(contents.records[6]).constData()), 123456);
}

void tst_Recording::receiverBytesOfAnyValueComeBack()
{
    // The prediction works on the stream across records; every byte value must survive it.
    QByteArray records;
    QByteArray all;
    quint32 state = 12345;
    for (int r = 0; r < 300; ++r) {
        QByteArray payload(1 + r % 97, '\0');
        for (char &c : payload) {
            // Unsigned arithmetic wraps at 32 bits, so the fixed start value gives the same bytes
            // on every run and a failure can be repeated. The top byte is taken because the low
            // bits of such a generator repeat after short periods.
            state = state * 1103515245u + 12345u;
            c = char(state >> 24);
        }
        all += payload;
        recording::appendRecord(
            records, RecordType::ReceiverBytes, r * 5000, payload.constData(), payload.size());
        // Six commands (r = 0, 50, ... 250) fall between the receiver records. The receiver bytes
        // must join up across them as if they were not there.
        if (r % 50 == 0)
            recording::appendRecord(records, RecordType::CommandBytes, r * 5000, "P", 1);
    }
    const QByteArray file
        = recording::encodeHeader(recording::Header {}) + recording::encodeBlock(records);
    const recording::Contents contents = recording::readRecording(file);
    QVERIFY(contents.complete);
    QCOMPARE(receiverBytesOf(contents), all);
}

void tst_Recording::ringKeepsOrderAcrossItsEnd()
{
    // The payloads add up to 756 bytes, nearly three times the ring's size, so the write position
    // passes the end more than once, and records of changing length meet it at different places.
    RecordRing ring(256);
    QByteArray popped;
    for (int i = 0; i < 100; ++i) {
        const QByteArray payload = QByteArray::number(i).repeated(1 + i % 7);
        QVERIFY(ring.push(RecordType::ReceiverBytes, i, payload.constData(), payload.size()));
        // What pop() hands out must equal appendRecord()'s encoding byte for byte, since popped
        // bytes go into a block as they are.
        QByteArray expected;
        recording::appendRecord(
            expected, RecordType::ReceiverBytes, i, payload.constData(), payload.size());
        // pop() appends to the array it is given, which the draining loops of the next test rely
        // on; without this the earlier records would still stand in front.
        popped.clear();
        QVERIFY(ring.pop(popped));
        QCOMPARE(popped, expected);
    }
    QVERIFY(!ring.pop(popped));
    QCOMPARE(ring.droppedRecords(), quint64(0));
}

void tst_Recording::fullRingDropsAndReportsAGap()
{
    RecordRing ring(128);
    const QByteArray payload(30, 'x');
    int kept = 0;
    // push() returns false when the record does not fit, and the sum counts the true ones. Three
    // records take 123 of the 128 bytes, so the fourth and all after it are refused whole, not cut
    // short.
    for (int i = 0; i < 10; ++i)
        kept += ring.push(RecordType::ReceiverBytes, i, payload.constData(), payload.size());
    QCOMPARE(kept, 3); // 41 bytes each in 128
    QCOMPARE(ring.droppedRecords(), quint64(7));

    QByteArray records;
    // The ring has to be emptied first: a further push into the full ring would be one more drop,
    // not the one that brings the gap to light.
    while (ring.pop(records)) { }
    QVERIFY(ring.push(RecordType::CommandBytes, 20, "S", 1));
    while (ring.pop(records)) { }
    const QByteArray file
        = recording::encodeHeader(recording::Header {}) + recording::encodeBlock(records);
    const recording::Contents contents = recording::readRecording(file);
    // Three kept records, the gap, then the command. The gap stands where the lost records would
    // have been.
    QCOMPARE(int(contents.records.size()), 5);
    const recording::RecordEntry &gap = contents.records[3];
    QCOMPARE(gap.type, RecordType::Gap);
    // The gap bears the time of the push that found room again, 20, not the time of the first
    // loss, which was 3.
    QCOMPARE(gap.timeUs, qint64(20));
    QCOMPARE(qFromLittleEndian<quint32>(contents.payload(gap).constData()), quint32(7));
    // Lost bytes are counted as payload without the record's own framing: 7 times 30 is 210, not 7
    // times 41.
    QCOMPARE(qFromLittleEndian<quint64>(contents.payload(gap).constData() + 4), quint64(7 * 30));
    QCOMPARE(contents.records[4].type, RecordType::CommandBytes);
}

void tst_Recording::deviceCopiesEveryCallWithItsTime()
{
    DrivenClock clock;
    RecordRing ring(1 << 20);
    // The simulated device and the recording around it read the same clock, so the frames due and
    // the times recorded agree.
    RecordingDevice device(
        std::make_unique<SimulatedDevice>(SimulatedReceiverOptions {}, clock.function()), ring,
        clock.function());
    clock.nowUs = 100;
    QVERIFY(device.open(QStringLiteral("sim")));
    QVERIFY(device.isOpen());
    QCOMPARE(device.portName(), QStringLiteral("sim"));
    QVERIFY(device.write("S", 1));
    char buffer[4096];
    clock.nowUs = 5100;
    // The stream began with the 'S' at 100, so at 5100 five milliseconds have passed and the
    // frames at both ends count: six of 42 bytes, 252 in all, well within the buffer.
    const qint64 got = device.read(buffer, sizeof buffer);
    QCOMPARE(got, qint64(6 * 42)); // slots 0..5
    device.clear();
    clock.nowUs = 6000;
    device.close();
    QVERIFY(!device.isOpen());

    const recording::Contents contents = recording::readRecording(fileFrom(ring));
    QCOMPARE(int(contents.records.size()), 5);
    QCOMPARE(contents.records[0].type, RecordType::Opened);
    QCOMPARE(contents.payload(contents.records[0]), QByteArray("sim"));
    QCOMPARE(contents.records[1].type, RecordType::CommandBytes);
    QCOMPARE(contents.payload(contents.records[1]), QByteArray("S"));
    QCOMPARE(contents.records[2].type, RecordType::ReceiverBytes);
    QCOMPARE(contents.records[2].timeUs, qint64(5100));
    QCOMPARE(contents.payload(contents.records[2]), QByteArray(buffer, int(got)));
    QCOMPARE(contents.records[3].type, RecordType::Cleared);
    QCOMPARE(contents.records[4].type, RecordType::Closed);
    QCOMPARE(contents.records[4].timeUs, qint64(6000));
}

void tst_Recording::deviceRecordsALossOnce()
{
    DrivenClock clock;
    RecordRing ring(1 << 20);
    SimulatedReceiverOptions options;
    // In milliseconds, while the clock counts microseconds: the read at 10000 is the first at
    // which the receiver is gone.
    options.pullAfterMs = 10;
    RecordingDevice device(
        std::make_unique<SimulatedDevice>(options, clock.function()), ring, clock.function());
    QVERIFY(device.open(QStringLiteral("sim")));
    char buffer[64];
    clock.nowUs = 10000;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QCOMPARE(device.error(), SerialError::Lost);
    clock.nowUs = 15000;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QVERIFY(!device.write("S", 1));

    const recording::Contents contents = recording::readRecording(fileFrom(ring));
    // Opened and one Lost. The second failing read adds no record, and neither does the failed
    // write: a command that did not go out must not look sent.
    QCOMPARE(int(contents.records.size()), 2);
    QCOMPARE(contents.records[1].type, RecordType::Lost);
    QCOMPARE(contents.records[1].timeUs, qint64(10000));
}

void tst_Recording::failedOpenIsRecordedWithItsError()
{
    DrivenClock clock;
    RecordRing ring(1 << 20);
    SimulatedReceiverOptions options;
    // Gone from the start and for 1000 ms: the first open still succeeds and the read after it
    // finds the loss. The second open, at 500 ms, falls inside the absence and fails.
    options.pullAfterMs = 0;
    options.pulledForMs = 1000;
    RecordingDevice device(
        std::make_unique<SimulatedDevice>(options, clock.function()), ring, clock.function());
    QVERIFY(device.open(QStringLiteral("sim")));
    char buffer[64];
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    device.close();
    clock.nowUs = 500000;
    QVERIFY(!device.open(QStringLiteral("sim")));

    const recording::Contents contents = recording::readRecording(fileFrom(ring));
    // Opened, the loss, Closed, OpenFailed. Closing after a loss is recorded too, so a reader sees
    // the port closed before the next attempt.
    QCOMPARE(int(contents.records.size()), 4);
    QCOMPARE(contents.records[2].type, RecordType::Closed);
    QCOMPARE(contents.records[3].type, RecordType::OpenFailed);
    QCOMPARE(contents.records[3].timeUs, qint64(500000));
    QCOMPARE(contents.payload(contents.records[3]), QByteArray(1, char(SerialError::NotFound)));
}

void tst_Recording::writerWritesAReadableFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("session.rec"));
    DrivenClock clock;
    // Simulated time runs as fast as the code does, so much data can arrive before the writer
    // takes it. A ring too small would drop records, and the comparison with the bytes read would
    // fail.
    RecordRing ring(8 << 20);
    RecordingWriter writer(ring);
    recording::Header header;
    header.startedAtMs = 1798848000000;
    header.portName = QStringLiteral("sim");
    QVERIFY(writer.start(path, header));
    RecordingDevice device(
        std::make_unique<SimulatedDevice>(SimulatedReceiverOptions {}, clock.function()), ring,
        clock.function());
    const QVector<Read> reads = runBridgePattern(device, clock, 20000);
    // The device closes before the writer stops: its Closed record must be in the ring for stop()
    // to write it out, and it is expected as the file's last.
    device.close();
    writer.stop();
    QVERIFY(!writer.failed());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // bytesWritten() covers the header as well as the blocks, so after stop() it equals the file's
    // size.
    QCOMPARE(quint64(bytes.size()), writer.bytesWritten());
    const recording::Contents contents = recording::readRecording(bytes);
    QVERIFY(contents.isRecording);
    QVERIFY2(contents.complete, qPrintable(contents.damage));
    QCOMPARE(contents.header.portName, QStringLiteral("sim"));
    QCOMPARE(receiverBytesOf(contents), bytesOf(reads));
    QCOMPARE(contents.records.back().type, RecordType::Closed);
}

void tst_Recording::writerRefusesAFileItCannotCreate()
{
    RecordRing ring(1024);
    RecordingWriter writer(ring);
    QVERIFY(!writer.start(QStringLiteral("/nonexistent-dir/session.rec"), recording::Header {}));
    QVERIFY(!writer.errorString().isEmpty());
}

void tst_Recording::writerWritesWhatWaitsWithinAFlushInterval()
{
    // A quiet session still reaches the disk: what a crash would lose stays bounded.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("session.rec"));
    RecordRing ring(1 << 20);
    RecordingWriter writer(ring);
    QVERIFY(writer.start(path, recording::Header {}));
    // start() has already written the header, so growth beyond this count means that a block
    // followed.
    const quint64 headerBytes = writer.bytesWritten();
    QVERIFY(ring.push(RecordType::Opened, 0, "sim", 3));
    QVERIFY(ring.push(RecordType::CommandBytes, 10, "S", 1));
    // The limit of 20 s just catches a hang. stop() comes after the check, so the records cannot
    // have got there through its final write.
    QTRY_VERIFY_WITH_TIMEOUT(writer.bytesWritten() > headerBytes, 20000);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const recording::Contents contents = recording::readRecording(file.readAll());
    // A recording needs no end mark: one that ends with a whole block reads as complete, even
    // while its writer is still running.
    QVERIFY(contents.complete);
    QCOMPARE(int(contents.records.size()), 2);
    writer.stop();
}

void tst_Recording::damagedFile_data()
{
    // The text selects a branch in damagedFile(), and the meaning of the next two columns depends
    // on it. "bit" is a bit number for "flip", but a byte offset within the block for "cutBlock+"
    // and "flipBlock"; the other kinds ignore it.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("at"); // byte offset, or block index for the block rows
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("blocksKept"); // -1: all of them

    QTest::newRow("cut inside the magic") << "cut" << 5 << 0 << true << 0;
    QTest::newRow("cut inside the header's strings") << "cut" << 25 << 0 << true << 0;
    QTest::newRow("flip in the magic") << "flip" << 3 << 2 << true << 0;
    QTest::newRow("flip in the format version") << "flip" << 8 << 0 << true << 0;
    // Nothing but the header is left, yet this is a complete recording with no records: a cut
    // between blocks cannot be told from a session that ended there.
    QTest::newRow("cut right after the header") << "cutBlock" << 0 << 0 << false << 0;
    QTest::newRow("cut inside the second block's header") << "cutBlock+" << 1 << 6 << false << 1;
    QTest::newRow("cut inside the second block's data") << "cutBlock+" << 1 << 400 << false << 1;
    // The number of blocks depends on the session, so the -2 is a placeholder that the test
    // replaces with all blocks but the last.
    QTest::newRow("last byte missing") << "cutEnd" << 1 << 0 << false << -2;
    QTest::newRow("flip in the second block's magic") << "flipBlock" << 1 << 0 << false << 1;
    QTest::newRow("flip in the second block's raw size") << "flipBlock" << 1 << 5 << false << 1;
    QTest::newRow("flip in the second block's stored size") << "flipBlock" << 1 << 9 << false << 1;
    QTest::newRow("flip in the second block's data") << "flipBlock" << 1 << 300 << false << 1;
    QTest::newRow("flip in the third block's stream trailer")
        << "flipBlockEnd" << 2 << 1 << false << 2;
    QTest::newRow("garbage after the last block") << "append" << 0 << 0 << false << -1;
}

void tst_Recording::damagedFile()
{
    QFETCH(QString, damage);
    QFETCH(int, at);
    QFETCH(int, bit);
    QFETCH(bool, refused);
    QFETCH(int, blocksKept);

    QVector<qint64> offsets;
    QVector<int> recordsBefore;
    const RecordedSession session
        = recordSimulatedSession(3000, 16 * 1024, &offsets, &recordsBefore);
    // The row that damages the third block's end looks up offsets[3], the start of the fourth, so
    // fewer blocks would put that index out of range.
    QVERIFY(offsets.size() >= 4);
    const int allRecords = int(recording::readRecording(session.file).records.size());
    QByteArray file = session.file;
    // Stays -1 where the reader is expected to reach the end without trouble. Otherwise it is the
    // start of the first unusable block, not the damaged byte itself: a cut 400 bytes into the
    // second block is reported at offsets[1].
    qint64 stopAt = -1;
    if (damage == "cut") {
        file.truncate(at);
    } else if (damage == "flip") {
        file[at] = char(file[at] ^ (1 << bit));
    } else if (damage == "cutBlock") {
        file.truncate(int(offsets[at]));
    } else if (damage == "cutBlock+") {
        file.truncate(int(offsets[at] + bit));
        stopAt = offsets[at];
    } else if (damage == "cutEnd") {
        file.chop(1);
        blocksKept = offsets.size() - 1;
        stopAt = offsets.last();
    } else if (damage == "flipBlock") {
        const int byte = int(offsets[at] + bit);
        file[byte] = char(file[byte] ^ 0x10);
        stopAt = offsets[at];
    } else if (damage == "flipBlockEnd") {
        // The last byte of a block's zlib stream is its checksum's.
        const int byte = int(offsets[at + 1] - 1);
        // The block's data is untouched here, but a checksum that disagrees costs the whole block:
        // two are kept, and reading stops at the third.
        file[byte] = char(file[byte] ^ 0x01);
        stopAt = offsets[at];
    } else if (damage == "append") {
        // Taken before the garbage is added, since reading must stop exactly where the good blocks
        // end. All records are kept, but the file no longer counts as complete.
        stopAt = file.size();
        file += "not a block";
        blocksKept = offsets.size();
    }

    const recording::Contents contents = recording::readRecording(file);
    QCOMPARE(contents.isRecording, !refused);
    if (refused) {
        QVERIFY(contents.refusal.contains(QStringLiteral("recording")));
        return;
    }
    // recordsBefore[k] is the number of records in the first k blocks. With every block kept the
    // undamaged file's own count is used instead, so no index past the last block is needed.
    const int expectedRecords
        = blocksKept == -1 || blocksKept >= offsets.size() ? allRecords : recordsBefore[blocksKept];
    QCOMPARE(int(contents.records.size()), expectedRecords);
    QCOMPARE(contents.complete, stopAt < 0);
    QCOMPARE(contents.stoppedAtByte, stopAt);
    // What is kept is the session's beginning, bit for bit.
    const QByteArray kept = receiverBytesOf(contents);
    QVERIFY(bytesOf(session.reads).startsWith(kept));
}

void tst_Recording::exportHasOneRowPerFrame()
{
    const RecordedSession session = recordSimulatedSession(2000);
    const recording::Contents contents = recording::readRecording(session.file);
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(recording::exportFramesCsv(contents, out));
    const QList<QByteArray> lines = out.data().split('\n');
    QCOMPARE(lines.first() + '\n', QByteArray(recording::CsvHeader));
    // The file ends with a newline, so split() yields an empty last piece. Header and that piece
    // are the 2 taken off the row count below.
    QCOMPARE(lines.last(), QByteArray());

    // The simulated receiver puts out whole frames and one serial-number reply, nothing else.
    const QByteArray stream = bytesOf(session.reads);
    QCOMPARE(stream.size() % 42, 0);
    // The serial-number reply fills one 42-byte place in the stream but gives no row: 100 such
    // places would make 99 rows.
    QCOMPARE(lines.size() - 2, stream.size() / 42 - 1);
    quint32 previous = 0;
    bool serialSeen = false;
    for (int i = 1; i < lines.size() - 1; ++i) {
        const QList<QByteArray> cells = lines[i].split(',');
        QCOMPARE(cells.size(), 12);
        const auto n = quint32(cells[6].toDouble());
        // The counter must rise but may skip numbers. Starting from 0, this also demands that the
        // first row's counter is at least 1.
        QVERIFY(n > previous);
        previous = n;
        const simformula::Expected e = simformula::frame(n);
        for (int v = 0; v < 6; ++v) {
            const float value = cells[1 + v].toFloat();
            // Compared bit for bit, not within a tolerance: the table must print enough digits for
            // each float to be read back unchanged.
            QVERIFY2(std::memcmp(&value, &e.values[v], sizeof value) == 0, cells[1 + v]);
        }
        QCOMPARE(cells[7].toInt(), int(e.statusCode));
        QCOMPARE(cells[8].toInt(), int(e.auxCode));
        QCOMPARE(cells[9].toInt(), int(e.signalA));
        QCOMPARE(cells[10].toInt(), int(e.signalB));
        const int serial = cells[11].toInt();
        QVERIFY(serial == 0 || serial == 123456);
        // The column holds 0 until the receiver has answered and its number from then on; falling
        // back to 0 is an error.
        QVERIFY(!serialSeen || serial == 123456);
        serialSeen = serialSeen || serial == 123456;
    }
    QVERIFY(serialSeen);
}

// Runs on a QCoreApplication, so no display is needed, and the event loop that
// QTRY_VERIFY_WITH_TIMEOUT turns is still there.
QTEST_GUILESS_MAIN(tst_Recording)
#include "tst_recording.moc"
