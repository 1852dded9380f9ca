/*
 * Pins down the bytes and text the simulator's encoders produce: 42-byte data frames, 42-byte
 * serial replies, noise bursts, command log lines and the check on serial number text. Frames go
 * from a counter through frameContent and encodeFrame, and the result is read back by local
 * decoders and compared with formulas restated here, so an error in the encoder cannot cancel
 * itself out. The slots share no state and run without an application object; each _data slot
 * supplies the rows for the slot of the same name.
 */
#include "simframes.h"

#include <QtTest>

#include <cmath>
#include <cstring>

using namespace receiversim;

namespace {

// Decoded by hand, not with the helpers under test, so a byte-order slip shows.
quint32 littleEndian32(const char *bytes)
{
    // Through plain char, which may be signed, a byte such as 0xFF would sign-extend and fill the
    // higher bits. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

float littleEndianFloat(const char *bytes)
{
    const quint32 bits = littleEndian32(bytes);
    float value;
    // Copying the bits avoids reading a quint32 through a float pointer, which the aliasing rules
    // forbid. The bytes 00 00 80 3F become 0x3F800000, which is 1.0f.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

quint16 littleEndian16(const char *bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return quint16(b[0] | b[1] << 8);
}

// A sine that starts at 0 and repeats every period frames: with amplitude 12 and period 4000,
// frame 1000 gives 12 and frame 3000 gives -12.
double sway(quint32 n, double amplitude, double period)
{
    return amplitude * std::sin(6.283185307179586 * double(n) / period);
}

} // namespace

class tst_SimFrames : public QObject
{
    Q_OBJECT

private slots:
    void frameLayout_data();
    void frameLayout();
    void signalsChangeWithinEveryShortWindow();
    void serialReply_data();
    void serialReply();
    void noiseNeverHoldsMarkerBytes();
    void commandLogLine_data();
    void commandLogLine();
    void serialNumberText_data();
    void serialNumberText();
};

void tst_SimFrames::frameLayout_data()
{
    QTest::addColumn<quint32>("counter");
    QTest::newRow("first frame") << quint32(1);
    // 3 * 70001 = 210003, which is three full turns of 65536 (196608) and 13395 left over.
    QTest::newRow("signalA wrapped past 16 bits") << quint32(70001);
    // This is 2^24; the next counter, 16777217, has no float of its own and would round back to
    // 16777216.
    QTest::newRow("largest counter a float holds exactly") << quint32(16777216);
}

void tst_SimFrames::frameLayout()
{
    QFETCH(quint32, counter);
    const Frame frame = encodeFrame(frameContent(counter));
    const char *f = frame.data();

    QCOMPARE(f[0], 'V');
    QCOMPARE(f[1], 'E');
    QCOMPARE(f[40], 'Z');
    QCOMPARE(f[41], 'Z');

    // The documented content, which host tests rely on.
    const double expected[5] = { sway(counter, 12, 4000), sway(counter, 8, 5300),
        sway(counter, 5, 3100), 400 + sway(counter, 25, 6700), sway(counter, 3, 2300) };
    // The tolerance covers the rounding from double to float: near 400 neighbouring floats lie
    // about 0.00003 apart.
    for (int i = 0; i < 5; ++i)
        QVERIFY2(std::fabs(littleEndianFloat(f + 2 + 4 * i) - expected[i]) < 1e-4,
            qPrintable(QStringLiteral("values[%1]").arg(i)));
    // The sixth float, at 2 + 4 * 5 = 22, carries the counter itself.
    QCOMPARE(littleEndianFloat(f + 22), float(counter));

    for (int i = 26; i < 34; ++i)
        QCOMPARE(f[i], '\0');
    QCOMPARE(quint8(f[34]), quint8(1));
    QCOMPARE(quint8(f[35]), quint8(7));
    QCOMPARE(littleEndian16(f + 36), quint16((3ull * counter) % 65536));
    // The swing of 16000 around the midpoint 32768 stays between 16768 and 48768, so unlike
    // signalA this field never wraps.
    QCOMPARE(littleEndian16(f + 38), quint16(32768 + std::lround(sway(counter, 16000, 3700))));
}

void tst_SimFrames::signalsChangeWithinEveryShortWindow()
{
    // A host that watches the newest 50 samples for a change must never see the plate idle
    // while the simulator streams.
    constexpr quint32 window = 50;
    // The windows lie end to end: 1 to 50, 51 to 100, up to 7951 to 8000. That spans more than two
    // of signalB's 3700-frame periods, so its crests, where it changes slowest, are included.
    // Around the crest at frame 925 it still moves by about 14 counts within 901 to 950.
    for (quint32 first = 1; first <= 8000; first += window) {
        // Each minimum starts at the top of the range and each maximum at the bottom, so the first
        // sample replaces both.
        quint16 minA = 0xFFFF, maxA = 0, minB = 0xFFFF, maxB = 0;
        for (quint32 n = first; n < first + window; ++n) {
            const FrameContent content = frameContent(n);
            minA = qMin(minA, content.signalA);
            maxA = qMax(maxA, content.signalA);
            minB = qMin(minB, content.signalB);
            maxB = qMax(maxB, content.signalB);
        }
        QVERIFY2(minA != maxA, qPrintable(QStringLiteral("signalA still from %1").arg(first)));
        QVERIFY2(minB != maxB, qPrintable(QStringLiteral("signalB still from %1").arg(first)));
    }
}

void tst_SimFrames::serialReply_data()
{
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<bool>("corrupted");
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("default serial") << QByteArray("123456") << false << QByteArray("F4");
    QTest::newRow("leading zeros kept") << QByteArray("000042") << false << QByteArray("F4");
    // Corruption shows only in the prefix; the digits are still expected intact, so a host has to
    // look at the prefix to notice it.
    QTest::newRow("corrupted reply") << QByteArray("123456") << true << QByteArray("F5");
}

void tst_SimFrames::serialReply()
{
    QFETCH(QByteArray, digits);
    QFETCH(bool, corrupted);
    QFETCH(QByteArray, prefix);
    const QByteArray reply = encodeSerialReply(digits, corrupted);

    QCOMPARE(reply.size(), 42);
    QCOMPARE(reply.left(2), prefix);
    // The host takes the last six characters of the 14-character field at offset 4.
    QCOMPARE(reply.mid(4, 14), QByteArray("SN:PLATE") + digits);
    // The eight characters of SN:PLATE fill offsets 4 to 11, which puts the digits at 12 to 17 and
    // leaves 24 zero bytes to reach 42.
    QCOMPARE(reply.mid(12, 6), digits);
    QCOMPARE(reply.mid(18), QByteArray(24, '\0'));
}

void tst_SimFrames::noiseNeverHoldsMarkerBytes()
{
    // One state runs through all the bursts, so each call continues from where the previous one
    // left it.
    quint32 state = 12345;
    bool sawEmpty = false;
    bool sawLongest = false;
    for (int burst = 0; burst < 5000; ++burst) {
        const QByteArray noise = noiseBurst(state);
        QVERIFY(noise.size() <= MaxNoiseBytes);
        // V and Z open and close a frame, so either one inside noise could pass for a frame
        // boundary.
        QVERIFY2(!noise.contains('Z'), noise.toHex().constData());
        QVERIFY2(!noise.contains('V'), noise.toHex().constData());
        sawEmpty = sawEmpty || noise.isEmpty();
        sawLongest = sawLongest || noise.size() == MaxNoiseBytes;
    }
    // Both ends of the length range have to turn up, so a generator stuck at one length fails even
    // if its bytes are acceptable.
    QVERIFY(sawEmpty);
    QVERIFY(sawLongest);
}

void tst_SimFrames::commandLogLine_data()
{
    QTest::addColumn<char>("byte");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("start") << 'S' << QByteArray("cmd S");
    QTest::newRow("serial request") << 'Y' << QByteArray("cmd Y");
    QTest::newRow("lower-case is not a command") << 's' << QByteArray("cmd 0x73");
    QTest::newRow("control byte padded to two digits") << '\n' << QByteArray("cmd 0x0A");
    // Where char is signed this value is -1, and widening it without going through an unsigned
    // type would print FFFFFFFF.
    QTest::newRow("high byte not sign-extended") << char(0xFF) << QByteArray("cmd 0xFF");
}

void tst_SimFrames::commandLogLine()
{
    QFETCH(char, byte);
    QFETCH(QByteArray, line);
    // The qualifier is needed: inside this slot the bare name finds the slot itself, which takes
    // no arguments.
    QCOMPARE(receiversim::commandLogLine(byte), line);
}

void tst_SimFrames::serialNumberText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("six digits") << QStringLiteral("123456") << true;
    QTest::newRow("all zeros") << QStringLiteral("000000") << true;
    QTest::newRow("five digits") << QStringLiteral("12345") << false;
    QTest::newRow("seven digits") << QStringLiteral("1234567") << false;
    QTest::newRow("letter inside") << QStringLiteral("12a456") << false;
    // Six characters that a number conversion would accept, as with the leading space below, so
    // length and convertibility together are not enough.
    QTest::newRow("signed") << QStringLiteral("+12345") << false;
    QTest::newRow("leading space") << QStringLiteral(" 12345") << false;
    // Six characters that Unicode classes as digits, so a test with QChar::isDigit would let them
    // through; only ASCII 0 to 9 count.
    QTest::newRow("Arabic-Indic digits")
        << QString::fromUtf8("\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6") << false;
}

void tst_SimFrames::serialNumberText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isSerialNumberText(text), valid);
}

QTEST_APPLESS_MAIN(tst_SimFrames)
#include "tst_simframes.moc"
