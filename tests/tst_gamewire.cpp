/*
 * Tests the game's end of the wire without sockets or a clock: decoding a state datagram, checking
 * its markers, encoding a status, counting arrivals and printing the text lines. One fixture of 72
 * bytes feeds the decoding, size, marker and summary tests, so a change to its bytes has to be
 * followed in each of them. Decoding judges only the size; the markers are a second, separate
 * question put to the decoded state. Arrival times are passed in as plain milliseconds, so the
 * counts do not depend on how fast the test runs.
 */
#include "gamewire.h"

#include <QtTest>

using namespace gamewire;

namespace {

// A state datagram as the bridge puts it on the wire, written out byte by byte so that the
// test does not share the code under test's idea of the byte order. Neighbouring fields hold
// different numbers, so reading one field too early or too late shows.
QByteArray stateFixture()
{
    // Eighteen floats of 4 bytes, lowest byte first: 5.0 is 0x40A00000 and goes out as 00 00 a0
    // 40. A field's offset is its place times 4, so statusCode, at place 7, starts at byte 28 and
    // the last float at byte 68.
    return QByteArray::fromHex("0000a040" // 5.0
                               "0000003f" // values[0] 0.5
                               "000080bf" // values[1] -1.0
                               "00000040" // values[2] 2.0
                               "0000803e" // values[3] 0.25
                               "000060c0" // values[4] -3.5
                               "00046e46" // values[5] 15233.0
                               "00003041" // statusCode 11.0
                               "0000e040" // auxCode 7.0
                               "00409a44" // signalA 1234.0
                               "00c00d44" // signalB 567.0
                               "0000803f" // activeA 1.0
                               "00000000" // activeB 0.0
                               "0000003e" // spare 0.125
                               "0020f147" // serialNumber 123456.0
                               "0000803f" // 1.0
                               "00000040" // 2.0
                               "00004040" // 3.0
    );
}

} // namespace

class tst_GameWire : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot's _data function first and then calls the slot once for each row.
    void readsLittleEndianFloats_data();
    void readsLittleEndianFloats();
    void decodesEveryFieldInWireOrder();
    void rejectsWrongSizes_data();
    void rejectsWrongSizes();
    void noticesWrongMarkers();
    void encodesStatus();
    void countsTheLastSecond_data();
    void countsTheLastSecond();
    void printsSummaryLines();
};

void tst_GameWire::readsLittleEndianFloats_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<float>("expected");

    QTest::newRow("5.0 from 00 00 A0 40") << QByteArray::fromHex("0000a040") << 5.0f;
    QTest::newRow("1.0 from 00 00 80 3F") << QByteArray::fromHex("0000803f") << 1.0f;
    QTest::newRow("-1.0: the sign bit is in the last byte")
        << QByteArray::fromHex("000080bf") << -1.0f;
    // 0x3DCCCCCD has no zero byte, so a byte that is dropped or misplaced cannot hide behind a
    // zero.
    QTest::newRow("0.1 uses all four bytes") << QByteArray::fromHex("cdcccc3d") << 0.1f;
    QTest::newRow("123456.0 from 00 20 F1 47") << QByteArray::fromHex("0020f147") << 123456.0f;
    // Read lowest byte first, the bytes give 0x0000A040, which is 41024 times the smallest
    // denormal, 2^-149: about 5.75e-41.
    QTest::newRow("5.0 written big-endian is a tiny denormal, not 5.0")
        << QByteArray::fromHex("40a00000") << 5.74868682e-41f;
}

void tst_GameWire::readsLittleEndianFloats()
{
    QFETCH(QByteArray, bytes);
    QFETCH(float, expected);

    QCOMPARE(readFloatLE(bytes.constData()), expected);
}

void tst_GameWire::decodesEveryFieldInWireOrder()
{
    const std::optional<GameState> state = decodeState(stateFixture());
    // A failed QVERIFY returns from the test, so the optional is not dereferenced when it is
    // empty.
    QVERIFY(state);

    QCOMPARE(state->header, 5.0f);
    QCOMPARE(state->values[0], 0.5f);
    QCOMPARE(state->values[1], -1.0f);
    QCOMPARE(state->values[2], 2.0f);
    QCOMPARE(state->values[3], 0.25f);
    QCOMPARE(state->values[4], -3.5f);
    QCOMPARE(state->values[5], 15233.0f);
    QCOMPARE(state->statusCode, 11.0f);
    QCOMPARE(state->auxCode, 7.0f);
    QCOMPARE(state->signalA, 1234.0f);
    QCOMPARE(state->signalB, 567.0f);
    QCOMPARE(state->activeA, 1.0f);
    QCOMPARE(state->activeB, 0.0f);
    QCOMPARE(state->spare, 0.125f);
    QCOMPARE(state->serialNumber, 123456.0f);
    QCOMPARE(state->trailer[0], 1.0f);
    QCOMPARE(state->trailer[1], 2.0f);
    QCOMPARE(state->trailer[2], 3.0f);
    QVERIFY(hasExpectedMarkers(*state));
}

void tst_GameWire::rejectsWrongSizes_data()
{
    QTest::addColumn<QByteArray>("datagram");

    // The rows cut from or added to this datagram keep valid content, so only their length can be
    // the reason for refusal.
    const QByteArray good = stateFixture();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("71 bytes: last byte missing") << good.left(71);
    QTest::newRow("73 bytes: one byte extra") << good + QByteArray(1, '\0');
    QTest::newRow("24 bytes: a status datagram") << encodeStatus();
    // A multiple of 72: a check for "at least 72" or for divisibility would let it through.
    QTest::newRow("144 bytes: two states run together") << good + good;
}

void tst_GameWire::rejectsWrongSizes()
{
    QFETCH(QByteArray, datagram);

    QVERIFY(!decodeState(datagram));
}

void tst_GameWire::noticesWrongMarkers()
{
    QByteArray bigEndianHeader = stateFixture();
    bigEndianHeader.replace(0, 4, QByteArray::fromHex("40a00000"));
    QByteArray noTrailer = stateFixture();
    // Byte 68 starts the third trailer float, so 3.0 becomes 0.0 while 1.0 and 2.0 stay: the check
    // has to look as far as the last marker. Four bytes replace four, which keeps the size at 72.
    noTrailer.replace(68, 4, QByteArray(4, '\0'));

    // The right size still decodes, so the window can show what came; only the check fails.
    const std::optional<GameState> first = decodeState(bigEndianHeader);
    const std::optional<GameState> second = decodeState(noTrailer);
    QVERIFY(first);
    QVERIFY(second);
    QVERIFY(!hasExpectedMarkers(*first));
    QVERIFY(!hasExpectedMarkers(*second));
}

void tst_GameWire::encodesStatus()
{
    // Six floats: 6.0, 2.0, three zeros and 3.0. fromHex skips the spaces.
    QCOMPARE(encodeStatus(),
        QByteArray::fromHex("0000c040 00000040 00000000 00000000 00000000 00004040"));
}

void tst_GameWire::countsTheLastSecond_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("firstMs");
    QTest::addColumn<qint64>("spacingMs");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<int>("expected");

    QTest::newRow("nothing arrived") << 0 << qint64(0) << qint64(5) << qint64(5000) << 0;
    // The newest arrival is 10000 + 199 * 5 = 10995, which is now; the oldest is 995 ms old, so
    // all 200 count.
    QTest::newRow("200 arrivals 5 ms apart, newest now")
        << 200 << qint64(10000) << qint64(5) << qint64(10995) << 200;
    // Now the first arrival is 11000 - 10000 = 1000 ms old and drops out: the limit itself is
    // outside the second.
    QTest::newRow("an arrival exactly one second old no longer counts")
        << 200 << qint64(10000) << qint64(5) << qint64(11000) << 199;
    // Only arrivals after 10495 count. Number 99, counted from 0, is at exactly 10495 and drops
    // out; numbers 100 to 199 remain.
    QTest::newRow("half the arrivals older than a second")
        << 200 << qint64(10000) << qint64(5) << qint64(11495) << 100;
    QTest::newRow("all arrivals older than a second")
        << 200 << qint64(10000) << qint64(5) << qint64(20000) << 0;
}

void tst_GameWire::countsTheLastSecond()
{
    QFETCH(int, count);
    QFETCH(qint64, firstMs);
    QFETCH(qint64, spacingMs);
    QFETCH(qint64, nowMs);
    QFETCH(int, expected);

    std::deque<qint64> arrivals;
    for (int i = 0; i < count; ++i)
        arrivals.push_back(firstMs + i * spacingMs);

    // The call also removes the old entries from the deque it is given, so the size compared next
    // is the trimmed one. That keeps a long run from piling up arrival times. The times go in
    // oldest first.
    QCOMPARE(keepLastSecond(arrivals, nowMs), expected);
    QCOMPARE(int(arrivals.size()), expected);
}

void tst_GameWire::printsSummaryLines()
{
    const std::optional<GameState> state = decodeState(stateFixture());
    QVERIFY(state);

    // The rate is handed in, not worked out from the state. The first five values are printed with
    // two decimals, the sixth and the other fields as whole numbers; header, spare and trailer do
    // not appear.
    QCOMPARE(summaryLine(200, *state),
        QStringLiteral("VeltraS: 200 datagrams/s, values 0.50 -1.00 2.00 0.25 -3.50 15233, "
                       "signals A 1234 B 567, active A 1 B 0, status 11 aux 7, serial 123456"));
    QCOMPARE(noDataLine(3), QStringLiteral("VeltraS: no data for 3 s"));
}

QTEST_APPLESS_MAIN(tst_GameWire)

#include "tst_gamewire.moc"
