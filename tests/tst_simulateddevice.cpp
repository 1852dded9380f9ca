/*
 * Drives a SimulatedDevice through open, write, read, clear and close on a hand-moved clock, so
 * each frame count is exact and no test waits in real time. A test opens the device, writes
 * one-letter commands, advances the clock by microseconds and reads what has fallen due.
 * readFrames checks frame contents against simformula, and the expected first counter passed to it
 * shows whether numbers were skipped or repeated.
 */
#include "simformula.h"
#include "simulateddevice.h"

#include <QtTest>

namespace {

// Time moves only when a test adds to nowUs. The returned function captures this, so the Clock
// must outlive the device that holds the function and must stay at the same address.
struct Clock
{
    qint64 nowUs = 7000000;
    MonotonicClockUs function()
    {
        return [this] { return nowUs; };
    }
};

} // namespace

class tst_SimulatedDevice : public QObject
{
    Q_OBJECT

private slots:
    void idleUntilToldToStream();
    void streamsTheDocumentedFramesAtOneThousandASecond();
    void stopCommandStopsTheStream();
    void answersTheSerialNumberQuery_data();
    void answersTheSerialNumberQuery();
    void clearDiscardsWhatWaits();
    void unreadFramesPileUpOnlyToWhatAPortHolds();
    void pulledCableLosesTheDeviceThenComesBack();
    void closedDeviceReadsAndWritesNothing();

private:
    // Reads everything there is and checks that it is whole frames of consecutive counters
    // from firstCounter on; returns how many.
    int readFrames(SimulatedDevice &device, quint32 firstCounter);

    // Shared by the tests and never reset, so a test starts at whatever time the previous one
    // left. Expectations must rest on elapsed time, not on absolute values.
    Clock clock;
    // Has to take a full backlog in one read, since readFrames reads only once; 8192 bytes hold
    // 195 whole frames of 42.
    char buffer[8192];
};

int tst_SimulatedDevice::readFrames(SimulatedDevice &device, quint32 firstCounter)
{
    const qint64 got = device.read(buffer, sizeof buffer);
    // A failed read and a torn frame both give -1, which no expected count matches. An empty read
    // passes and gives 0.
    if (got < 0 || got % 42 != 0)
        return -1;
    for (qint64 i = 0; i < got / 42; ++i) {
        if (!simformula::matches(buffer + 42 * i, firstCounter + quint32(i)))
            return -1;
    }
    return int(got / 42);
}

void tst_SimulatedDevice::idleUntilToldToStream()
{
    SimulatedDevice device(SimulatedReceiverOptions {}, clock.function());
    QVERIFY(device.open(QStringLiteral("simulated")));
    QVERIFY(device.isOpen());
    QCOMPARE(device.portName(), QStringLiteral("simulated"));
    clock.nowUs += 1000000;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
}

void tst_SimulatedDevice::streamsTheDocumentedFramesAtOneThousandASecond()
{
    SimulatedDevice device(SimulatedReceiverOptions {}, clock.function());
    QVERIFY(device.open(QStringLiteral("simulated")));
    QVERIFY(device.write("S", 1));
    // The first frame goes out at once, then one every millisecond.
    QCOMPARE(readFrames(device, 1), 1);
    // One microsecond short of slot 5: slots 1 to 4 are due, with counters 2 to 5. The single
    // microsecond added next releases counter 6.
    clock.nowUs += 4999;
    QCOMPARE(readFrames(device, 2), 4);
    clock.nowUs += 1;
    QCOMPARE(readFrames(device, 6), 1);
    quint32 next = 7;
    for (int cycle = 0; cycle < 200; ++cycle) {
        clock.nowUs += 5000;
        const int frames = readFrames(device, next);
        QCOMPARE(frames, 5);
        next += quint32(frames);
    }
    // 1.005 s after the start: slots 0 to 1005.
    QCOMPARE(next - 1, quint32(1006));
    QCOMPARE(device.lastFrameCounter(), next - 1);
}

void tst_SimulatedDevice::stopCommandStopsTheStream()
{
    SimulatedDevice device(SimulatedReceiverOptions {}, clock.function());
    QVERIFY(device.open(QStringLiteral("simulated")));
    QVERIFY(device.write("S", 1));
    clock.nowUs += 2000;
    // What was due before the stop still comes; nothing after it.
    QVERIFY(device.write("P", 1));
    clock.nowUs += 100000;
    // Slots at 0, 1000 and 2000 µs came before the stop, giving counters 1 to 3, although they are
    // read only 100 ms later.
    QCOMPARE(readFrames(device, 1), 3);
    clock.nowUs += 100000;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
    // A raw start streams the same frames, going on from the counter reached.
    QVERIFY(device.write("C", 1));
    clock.nowUs += 1000;
    // One frame at the restart and one a millisecond later, counters 4 and 5; the stopped time
    // used up no numbers.
    QCOMPARE(readFrames(device, 4), 2);
}

void tst_SimulatedDevice::answersTheSerialNumberQuery_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QByteArray>("digits");
    QTest::newRow("the default serial number") << true << QByteArray("123456");
    QTest::newRow("another serial number") << true << QByteArray("000042");
    // The digits go unchecked in this row, because the test returns once it has seen that nothing
    // came.
    QTest::newRow("a receiver that never answers") << false << QByteArray("123456");
}

void tst_SimulatedDevice::answersTheSerialNumberQuery()
{
    QFETCH(bool, answers);
    QFETCH(QByteArray, digits);
    SimulatedReceiverOptions options;
    options.answersSerialNumber = answers;
    options.serialDigits = digits;
    SimulatedDevice device(options, clock.function());
    QVERIFY(device.open(QStringLiteral("simulated")));
    QVERIFY(device.write("Y", 1));
    clock.nowUs += 500000;
    const qint64 got = device.read(buffer, sizeof buffer);
    if (!answers) {
        QCOMPARE(got, qint64(0));
        return;
    }
    // The answer is as long as a stream frame. It is told apart by its leading F4, and carries the
    // digits from offset 12.
    QCOMPARE(got, qint64(42));
    QCOMPARE(QByteArray(buffer, 2), QByteArray("F4"));
    QCOMPARE(QByteArray(buffer + 12, 6), digits);
}

void tst_SimulatedDevice::clearDiscardsWhatWaits()
{
    SimulatedDevice device(SimulatedReceiverOptions {}, clock.function());
    QVERIFY(device.open(QStringLiteral("simulated")));
    // Two commands in one write: the stream and the serial number answer are both waiting when
    // clear is called.
    QVERIFY(device.write("SY", 2));
    clock.nowUs += 10000;
    device.clear();
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
    clock.nowUs += 1000;
    // Slots 0 to 10 were discarded with counters 1 to 11, so the next frame is 12: cleared frames
    // keep their numbers.
    QCOMPARE(readFrames(device, 12), 1);
}

void tst_SimulatedDevice::unreadFramesPileUpOnlyToWhatAPortHolds()
{
    SimulatedDevice device(SimulatedReceiverOptions {}, clock.function());
    QVERIFY(device.open(QStringLiteral("simulated")));
    QVERIFY(device.write("S", 1));
    // 2001 slots fall due with nobody reading, more than the port holds.
    clock.nowUs += 2000000;
    const int held = readFrames(device, 1);
    QCOMPARE(held, SimulatedDevice::MaxBacklogBytes / 42);
    // The frames the port had no room for are lost; the stream goes on from the newest slot.
    clock.nowUs += 1000;
    // The frames kept are the oldest, from counter 1 on. Those that found no room took no numbers,
    // so the next counter follows the last one held.
    QCOMPARE(readFrames(device, quint32(held) + 1), 1);
}

void tst_SimulatedDevice::pulledCableLosesTheDeviceThenComesBack()
{
    SimulatedReceiverOptions options;
    options.pullAfterMs = 100;
    options.pulledForMs = 50;
    options.pulls = 1;
    SimulatedDevice device(options, clock.function());
    QVERIFY(device.open(QStringLiteral("simulated")));
    QVERIFY(device.write("S", 1));
    clock.nowUs += 49999;
    // Slots 0 to 49. The next step reaches 99999 µs, the last microsecond before the pull, and
    // brings slots 50 to 99.
    QCOMPARE(readFrames(device, 1), 50);
    clock.nowUs += 50000;
    QCOMPARE(readFrames(device, 51), 50);
    clock.nowUs += 1;
    // At exactly 100 ms the pull wins over the frame due in that slot. The handle still counts as
    // open until close is called, but reads and writes fail.
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QCOMPARE(device.error(), SerialError::Lost);
    QVERIFY(device.isOpen());
    QVERIFY(!device.write("S", 1));
    device.close();
    // The cable is out for 50 ms from the pull: at 49999 µs opening still fails, and one
    // microsecond later it succeeds.
    clock.nowUs += 49999;
    QVERIFY(!device.open(QStringLiteral("simulated")));
    QCOMPARE(device.error(), SerialError::NotFound);
    clock.nowUs += 1;
    QVERIFY(device.open(QStringLiteral("simulated")));
    QCOMPARE(device.error(), SerialError::None);
    // Just plugged in: idle until told to stream; the counter goes on.
    clock.nowUs += 10000;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
    QVERIFY(device.write("S", 1));
    // Counter 100 was the last one read before the pull.
    QCOMPARE(readFrames(device, 101), 1);
    // Pulled once only.
    clock.nowUs += 1000000;
    // A second is ten times pullAfterMs, so a repeated pull would show here as -1.
    QVERIFY(device.read(buffer, sizeof buffer) > 0);
}

void tst_SimulatedDevice::closedDeviceReadsAndWritesNothing()
{
    SimulatedDevice device(SimulatedReceiverOptions {}, clock.function());
    QVERIFY(!device.isOpen());
    // -1 sets a closed device apart from an open one with nothing waiting, which reads 0.
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
    QVERIFY(!device.write("S", 1));
    QVERIFY(device.open(QStringLiteral("simulated")));
    QVERIFY(device.write("S", 1));
    device.close();
    clock.nowUs += 10000;
    QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
}

// No GUI application is needed here. The moc include below is required because the Q_OBJECT class
// is defined in a source file.
QTEST_GUILESS_MAIN(tst_SimulatedDevice)
#include "tst_simulateddevice.moc"
