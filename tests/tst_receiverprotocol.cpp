/*
 * Checks the receiver and game protocol functions one at a time on hand-built bytes. They form a
 * path: bytes enter the rolling buffer, the newest frame is found and decoded into a raw record,
 * the record is calibrated to floats, and the result is encoded as a state datagram. Activity
 * windows, the serial reply and the status datagram are tested beside that path. Most tests are
 * tables: the slot ending in _data fills the rows, and its partner runs once for each row. Where
 * NaNs, denormals or negative zero may occur, floats are compared as bit patterns, since a numeric
 * comparison cannot tell one NaN payload from another or -0 from +0.
 */
#include "gameprotocol.h"
#include "receiverbytes.h"
#include "receiverprotocol.h"

#include <QDataStream>
#include <QRandomGenerator>
#include <QtTest>

#include <cstring>

using namespace game;
using namespace receiver;

// Lets std::optional<qint32> be a column type in the serial reply table. The macro specialises a
// Qt template, so it has to stand outside the namespaces and before the first use of the type.
Q_DECLARE_METATYPE(std::optional<qint32>)

namespace {

using receiverbytes::Bits;
using receiverbytes::bitsOf;
using receiverbytes::frameBytes;
using receiverbytes::frameNo;

// Copies the bits instead of converting the number: floatOf(1) is the smallest denormal, not 1.0f.
// memcpy does this without breaking the aliasing rules.
float floatOf(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void append(RollingBuffer &buffer, const QByteArray &bytes)
{
    receiver::appendToRollingBuffer(buffer, bytes.constData(), int(bytes.size()));
}

// Seed-like content without rand(): 2.3, then 1001 to 1298, then 4.3.
ActivityWindow seededWindow()
{
    // The pushes add up to exactly WindowSize: one for 2.3, 298 in the loop and one for 4.3.
    // Nothing of the window's initial content remains, so the activity rows depend only on these
    // values.
    ActivityWindow window;
    pushSample(window, 2.3f);
    for (int i = 1; i < WindowSize - 1; ++i)
        pushSample(window, float(1000 + i));
    pushSample(window, 4.3f);
    return window;
}

using receiverbytes::serialReply;

// Passes the size explicitly, because a datagram is full of zero bytes that would otherwise end
// the string.
QByteArray asBytes(const StateDatagram &datagram)
{
    return QByteArray(datagram.data(), int(datagram.size()));
}

} // namespace

class tst_ReceiverProtocol : public QObject
{
    Q_OBJECT

private slots:
    void isValidFrame_data();
    void isValidFrame();
    void rollingBufferKeepsTheNewestBytes_data();
    void rollingBufferKeepsTheNewestBytes();
    void findsTheNewestFrame_data();
    void findsTheNewestFrame();
    void decodesBitForBit_data();
    void decodesBitForBit();
    void calibratesEveryField();
    void windowActivity_data();
    void windowActivity();
    void seededWindowStaysActiveForAWindowOfSamples();
    void parsesSerialReply_data();
    void parsesSerialReply();
    void encodesAnAllZeroRecord();
    void encodesTheErrorStatusCode();
    void encodesLikeADataStream();
    void decodesStatusDatagram_data();
    void decodesStatusDatagram();
};

void tst_ReceiverProtocol::isValidFrame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    QTest::newRow("markers around a zero payload") << frameBytes({}, 0, 0, 0, 0) << true;
    QByteArray markersInside = frameNo(1);
    // Fills bytes 2 to 39 with end marker letters and leaves the real markers alone. Validity
    // rests on bytes 0, 1, 40 and 41, so whatever the payload holds must not matter.
    markersInside.replace(2, 38, QByteArray(38, 'Z'));
    markersInside.replace(10, 4, "VEZZ");
    QTest::newRow("marker bytes inside the payload") << markersInside << true;
    // Breaks one marker byte at a time, so that a check that skips any of the four fails on its
    // own row.
    for (int i : { 0, 1, 40, 41 }) {
        QByteArray broken = frameNo(1);
        broken[i] = 'X';
        QTest::addRow("byte %d wrong", i) << broken << false;
    }
    // Moves "ZZ" to bytes 39 and 40. Byte 40 is still right by itself, so only the check of byte
    // 41 rejects this frame.
    QByteArray shifted = frameNo(1);
    shifted[39] = 'Z';
    shifted[41] = 0;
    QTest::newRow("end marker one byte early") << shifted << false;
}

void tst_ReceiverProtocol::isValidFrame()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(receiver::isValidFrame(bytes.constData()), valid);
}

void tst_ReceiverProtocol::rollingBufferKeepsTheNewestBytes_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("one byte at a time") << 1;
    QTest::newRow("less than a frame") << 41;
    QTest::newRow("a cycle's worth") << MaxReadPerCycle;
    QTest::newRow("exactly the buffer") << RollingBufferSize;
    QTest::newRow("more than the buffer") << RollingBufferSize + 1;
    QTest::newRow("far more than the buffer") << 3 * RollingBufferSize + 17;
}

void tst_ReceiverProtocol::rollingBufferKeepsTheNewestBytes()
{
    QFETCH(int, chunk);
    QByteArray stream(4 * RollingBufferSize + 123, Qt::Uninitialized);
    // Since 251 is prime, the pattern repeats only every 251 bytes and neighbouring bytes differ,
    // so bytes that are shifted, lost or doubled show up in the comparison.
    for (int i = 0; i < stream.size(); ++i)
        stream[i] = char((i * 7) % 251);

    RollingBuffer buffer;
    // The expected content begins with zeros until enough bytes have come in, so the buffer needs
    // this known start.
    buffer.fill(0);
    for (int done = 0; done < stream.size(); done += chunk) {
        append(buffer, stream.mid(done, chunk));
        // The last chunk may be shorter than the others; mid() cuts it at the end of the stream,
        // and qMin keeps the expected count in step.
        const QByteArray seen = stream.left(qMin(int(stream.size()), done + chunk));
        // Oldest first: zeros until the buffer has filled, then the newest bytes in order.
        QByteArray expected = QByteArray(qMax(0, RollingBufferSize - int(seen.size())), '\0')
            + seen.right(RollingBufferSize);
        if (QByteArray(buffer.data(), RollingBufferSize) != expected)
            QFAIL(qPrintable(QStringLiteral("after %1 bytes").arg(seen.size())));
    }
    // The oldest byte sits at index 0. Appending nothing must not move it, and a shift by one
    // would bring its differing neighbour here.
    const int before = int(buffer[0]);
    append(buffer, QByteArray());
    QCOMPARE(int(buffer[0]), before);
}

void tst_ReceiverProtocol::findsTheNewestFrame_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QByteArray>("latest");
    QTest::addColumn<QByteArray>("expected"); // empty: no frame to take

    const QByteArray f1 = frameNo(1);
    const QByteArray f2 = frameNo(2);
    // Both signals 0x5A5A: bytes 36 to 41 read "ZZZZZZ".
    const QByteArray zzSignals = frameBytes({ 9, 9, 9, 9, 9, 9 }, 1, 2, 0x5A5A, 0x5A5A);
    // values[1] = 0x5A5A0000 puts "ZZ" at bytes 8 and 9.
    const QByteArray zzValue = frameBytes({ 0, 0x5A5A0000, 0, 0, 0, 0 }, 1, 2, 3, 4);

    QTest::newRow("nothing received") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("one frame") << QByteArray() << f1 << f1;
    QTest::newRow("two frames in one read: the newer") << QByteArray() << f1 + f2 << f2;
    QTest::newRow("frame then 20 bytes of the next") << QByteArray() << f1 + f2.left(20) << f1;
    QTest::newRow("frame split across two reads") << f1.left(25) << f1.mid(25) << f1;
    // The run of Zs also holds pairs starting at bytes 36 to 39. Taking one of those as the end
    // marker would put the start of the frame one to four bytes too early, so the last pair has to
    // win.
    QTest::newRow("end marker right after payload Zs") << f1 << zzSignals << zzSignals;
    // Only the newest "ZZ" is considered. When no "VE" stands 40 bytes before it, the answer is no
    // frame, even though f1 is still complete in the buffer.
    QByteArray unmarked = f2;
    unmarked.replace(0, 2, "XX");
    QTest::newRow("newest ZZ without VE, older frame in the buffer")
        << f1 << unmarked << QByteArray();
    // Counting from the start of f1, the partial frame begins at 42 and its "ZZ" is at 50 and 51.
    // A frame ending there would start at 10, inside f1, where there is no "VE".
    QTest::newRow("ZZ in the payload of a partial frame") << f1 << zzValue.left(30) << QByteArray();
    // The zeros push f1 to index 0, the lowest start a frame can have, so the search must go down
    // that far.
    QTest::newRow("frame at the very start of the buffer")
        << QByteArray() << f1 + QByteArray(RollingBufferSize - FrameSize, '\0') << f1;
    // With its second Z at index 40, the frame would start at 40 - 41 = -1. The 'E' at index 0 is
    // where its second byte would be, while its 'V' would lie before the buffer, so the search
    // must stop without reading there.
    QByteArray early(RollingBufferSize, '\0');
    early[0] = 'E';
    early[39] = 'Z';
    early[40] = 'Z';
    QTest::newRow("second Z at index 40") << QByteArray() << early << QByteArray();
    QByteArray many;
    for (quint32 n = 0; n < 130; ++n)
        many += frameNo(n);
    QTest::newRow("more than a buffer in one read") << QByteArray() << many << frameNo(129);
}

void tst_ReceiverProtocol::findsTheNewestFrame()
{
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, latest);
    QFETCH(QByteArray, expected);

    RollingBuffer buffer;
    buffer.fill(0);
    append(buffer, earlier);
    append(buffer, latest);
    const int start = findNewestFrame(buffer);
    if (expected.isEmpty()) {
        QCOMPARE(start, -1);
        return;
    }
    // Both bounds are checked before the copy below. A failed QVERIFY leaves the function, so
    // FrameSize bytes are never read from outside the buffer.
    QVERIFY(start >= 0);
    QVERIFY(start <= RollingBufferSize - FrameSize);
    QCOMPARE(QByteArray(buffer.data() + start, FrameSize), expected);
}

void tst_ReceiverProtocol::decodesBitForBit_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QVector<quint32>>("values");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("aux");
    QTest::addColumn<int>("signalA");
    QTest::addColumn<int>("signalB");

    // Takes the small fields as int, so that one lambda serves every row and failures print as
    // numbers; the casts narrow them to the widths the frame uses. The values stay bit patterns
    // and do not pass through a float on the way into the table.
    auto row = [](const char *name, const Bits &v, int status, int aux, int a, int b) {
        QTest::newRow(name) << frameBytes(v, quint8(status), quint8(aux), quint16(a), quint16(b))
                            << QVector<quint32>(v.begin(), v.end()) << status << aux << a << b;
    };
    row("ordinary values",
        { bitsOf(1.0f), bitsOf(-2.5f), bitsOf(0.125f), bitsOf(1e6f), bitsOf(3.14159f),
            bitsOf(42.0f) },
        11, 22, 1234, 567);
    // 0x7f800001 and 0x7fbfffff are signalling NaNs. Arithmetic or a conversion may set their
    // quiet bit, turning the first into 0x7fc00001, so the decoder has to move bits rather than
    // numbers.
    row("NaNs keep their payload", { 0x7fc12345, 0xffc00001, 0x7f800001, 0x7fbfffff, 0, 0 }, 0, 0,
        0, 0);
    row("negatives and negative zero",
        { 0x80000000, bitsOf(-1.0f), bitsOf(-3.4e38f), 0xff800000, bitsOf(-1e-20f), 0x80000001 }, 1,
        1, 1, 1);
    // Denormals would come out as zero if the decoder used arithmetic that flushes them.
    row("denormals", { 0x00000001, 0x007fffff, 0x00400000, 0x80400000, 0x00000100, 0x00010000 }, 2,
        3, 4, 5);
    row("infinities and extremes",
        { 0x7f800000, 0xff800000, 0x7f7fffff, 0x00800000, 0xffffffff, 0x12345678 }, 255, 255,
        0xffff, 0xffff);
    // Status 0x80 must come out as 128 and not -128, and signal A as 0x1234 and not 0x3412.
    row("signals little-endian", { 0, 0, 0, 0, 0, 0 }, 0x80, 0x01, 0x1234, 0xA55A);
}

void tst_ReceiverProtocol::decodesBitForBit()
{
    QFETCH(QByteArray, frame);
    QFETCH(QVector<quint32>, values);
    QFETCH(int, status);
    QFETCH(int, aux);
    QFETCH(int, signalA);
    QFETCH(int, signalB);

    plateRawData_t raw;
    // These four fields get recognisable values before decoding, so that the checks at the end
    // notice if the decoder writes to them.
    raw.timestamp = 777;
    raw.activeA = 0;
    raw.activeB = 1;
    raw.serialNumber = 4242;
    decodeFrameInto(frame.constData(), raw);
    // Compared as hexadecimal text, so that a mismatch prints the two bit patterns instead of
    // "nan" twice.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(
            QString::number(bitsOf(raw.values[size_t(i)]), 16), QString::number(values[i], 16));
    QCOMPARE(int(raw.statusCode), status);
    QCOMPARE(int(raw.auxCode), aux);
    QCOMPARE(int(raw.signalA), signalA);
    QCOMPARE(int(raw.signalB), signalB);
    // The rest of the record belongs to the cycle, not to the frame.
    QCOMPARE(raw.timestamp, qint64(777));
    QCOMPARE(int(raw.activeA), 0);
    QCOMPARE(int(raw.activeB), 1);
    QCOMPARE(raw.serialNumber, 4242);
}

void tst_ReceiverProtocol::calibratesEveryField()
{
    plateRawData_t raw;
    // Too large for 32 bits, so a timestamp cut short on the way would not match.
    raw.timestamp = 1234567890123;
    raw.values = { floatOf(0x7fc12345), -0.0f, floatOf(1), 1.5f, -2.0f, 3e38f };
    raw.statusCode = 255;
    raw.auxCode = 0;
    raw.signalA = 65535;
    raw.signalB = 1;
    raw.activeA = 1;
    raw.activeB = 0;
    // A float holds whole numbers exactly up to 16777216, so the largest six-digit serial number
    // and the largest 16-bit signal both survive the conversion unchanged.
    raw.serialNumber = 999999;

    const plateCalibratedData_t c = calibrate(raw);
    QCOMPARE(c.timestamp, raw.timestamp);
    for (size_t i = 0; i < 6; ++i)
        QCOMPARE(bitsOf(c.values[i]), bitsOf(raw.values[i]));
    QCOMPARE(c.statusCode, 255.0f);
    QCOMPARE(c.auxCode, 0.0f);
    QCOMPARE(c.signalA, 65535.0f);
    QCOMPARE(c.signalB, 1.0f);
    QCOMPARE(c.activeA, 1.0f);
    QCOMPARE(c.activeB, 0.0f);
    QCOMPARE(c.spare, 0.0f);
    QCOMPARE(c.serialNumber, 999999.0f);

    // Swapping the flags shows that each output follows its own input; a fixed or crossed
    // assignment could pass at most one of the two rounds.
    raw.activeA = 0;
    raw.activeB = 1;
    const plateCalibratedData_t swapped = calibrate(raw);
    QCOMPARE(swapped.activeA, 0.0f);
    QCOMPARE(swapped.activeB, 1.0f);
}

void tst_ReceiverProtocol::windowActivity_data()
{
    QTest::addColumn<QVector<float>>("samples"); // pushed onto a seeded window, oldest first
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("active");

    auto same = [](int count, float value) { return QVector<float>(count, value); };

    QTest::newRow("seed only") << QVector<float>() << 0 << true;
    // The window holds 300 samples, so after 299 pushes the oldest slot still has the 4.3 that
    // ended the seed, and one differing sample is enough to be active.
    QTest::newRow("one value for 299 samples: 4.3 still in") << same(299, 5) << 0 << true;
    QTest::newRow("one value for 300 samples") << same(300, 5) << 0 << false;
    QTest::newRow("one value for 1000 samples") << same(1000, 0) << 0 << false;
    QTest::newRow("one differing sample among the last 300")
        << same(1, 7) + same(299, 5) << 0 << true;
    QTest::newRow("differing sample pushed out") << same(1, 7) + same(300, 5) << 0 << false;
    QTest::newRow("newest sample differs") << same(400, 5) + same(1, 6) << 0 << true;
    // The 7 is followed by 50 equal samples, which makes it the 51st from the newest. Mode 0 looks
    // at all 300 and sees it; mode 1 looks at the newest 50 and does not. With 49 samples after
    // it, the 7 is the 50th and the last one mode 1 still counts.
    QTest::newRow("mode 0 sees 51 back") << same(300, 5) + same(1, 7) + same(50, 5) << 0 << true;
    QTest::newRow("mode 1 sees 50 back") << same(300, 5) + same(1, 7) + same(49, 5) << 1 << true;
    QTest::newRow("mode 1 does not see 51 back")
        << same(300, 5) + same(1, 7) + same(50, 5) << 1 << false;
    QTest::newRow("mode 1 ignores the seed") << same(50, 5) << 1 << false;
    QTest::newRow("any mode but 0 looks at 50") << same(50, 5) << 2 << false;
}

void tst_ReceiverProtocol::windowActivity()
{
    QFETCH(QVector<float>, samples);
    QFETCH(int, mode);
    QFETCH(bool, active);

    ActivityWindow window = seededWindow();
    for (float sample : samples)
        pushSample(window, sample);
    QCOMPARE(isWindowActive(window, mode), active);
    // newest() has to return the sample pushed last, also after the window has wrapped. The row
    // without samples has nothing to compare.
    if (!samples.isEmpty())
        QCOMPARE(window.newest(), samples.last());
}

void tst_ReceiverProtocol::seededWindowStaysActiveForAWindowOfSamples()
{
    // The start content ends in 4.3, which no 16-bit sample matches: 299 equal samples leave
    // a seeded window active, the 300th makes it inactive. In mode 1 the newest 50 count.
    for (const int mode : { 0, 1 }) {
        const int range = mode == 0 ? WindowSize : ErrorModeWindowRange;
        ActivityWindow window;
        // The content comes from seedWindow itself here, whereas the table above relies on this
        // file's own seededWindow().
        seedWindow(window);
        QVERIFY(isWindowActive(window, mode));
        for (int i = 0; i < range - 1; ++i)
            pushSample(window, 5.0f);
        QVERIFY(isWindowActive(window, mode));
        pushSample(window, 5.0f);
        QVERIFY(!isWindowActive(window, mode));
    }
}

void tst_ReceiverProtocol::parsesSerialReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<qint32>>("number");

    // The text before the number takes 14 bytes with the digits: "VELTRA-0" and then "123456".
    QTest::newRow("F4 with six digits") << serialReply("VELTRA-0123456") << std::optional(123456);
    // Eight bytes with a control character, a byte above 127, both frame markers and two digits.
    // The 99 stands right before the number, so reading more than the last six digits would give
    // 99000042 instead of 42.
    const QByteArray oddPrefix = QByteArray::fromHex("01ff") + "ZZVE99";
    QTest::newRow("anything before the six digits")
        << serialReply(oddPrefix + "000042") << std::optional(42);
    // A garbled number is no number.
    QTest::newRow("letter among the digits")
        << serialReply("ABCDEFGH12A456") << std::optional<qint32>();
    QTest::newRow("space among the digits")
        << serialReply("ABCDEFGH12 456") << std::optional<qint32>();
    // The NUL is added as a one-byte array, because inside the literal it would end the string and
    // the reply would come out too short.
    const QByteArray nulInside = "ABCDEFGH12" + QByteArray(1, '\0') + "456";
    QTest::newRow("NUL among the digits") << serialReply(nulInside) << std::optional<qint32>();
    QTest::newRow("F5 reply") << serialReply("VELTRA-0123456", "F5") << std::optional<qint32>();
    QTest::newRow("41 bytes") << serialReply("VELTRA-0123456").left(41) << std::optional<qint32>();
    // The complete reply is in there, but one byte more makes the length wrong, and the parser
    // accepts 42 bytes only.
    QTest::newRow("43 bytes") << serialReply("VELTRA-0123456") + '.' << std::optional<qint32>();
    // A data frame is also 42 bytes long, so here the length cannot tell the two apart and the
    // content has to.
    QTest::newRow("a data frame") << frameNo(3) << std::optional<qint32>();
    QTest::newRow("nothing") << QByteArray() << std::optional<qint32>();
}

void tst_ReceiverProtocol::parsesSerialReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<qint32>, number);
    const std::optional<qint32> parsed = parseSerialReply(reply);
    // Fails and leaves the function if only one side has a number, so *parsed below is never read
    // from an empty optional.
    QCOMPARE(parsed.has_value(), number.has_value());
    if (number)
        QCOMPARE(*parsed, *number);
}

void tst_ReceiverProtocol::encodesAnAllZeroRecord()
{
    plateCalibratedData_t zero {};
    // Empty braces still apply any defaults the struct gives its members, so both flags are set by
    // hand to make the record truly zero.
    zero.activeA = zero.activeB = 0.0f;
    StateDatagram out;
    // Filled with a byte the expected datagram does not contain, so any position the encoder
    // leaves unwritten shows up.
    out.fill(char(0xEE));
    encodeStateDatagram(zero, out);
    // The datagram is 72 bytes, or 18 floats: 5.0, then 14 zero fields (six values and eight
    // others) in 56 bytes, then 1.0, 2.0 and 3.0.
    QCOMPARE(asBytes(out).toHex(' '),
        (QByteArray::fromHex("0000a040") + QByteArray(56, '\0')
            + QByteArray::fromHex("0000803f0000004000004040"))
            .toHex(' '));
}

void tst_ReceiverProtocol::encodesTheErrorStatusCode()
{
    plateCalibratedData_t record {};
    record.statusCode = 155.0f;
    StateDatagram out;
    encodeStateDatagram(record, out);
    // The status code follows the leading 5.0 and six values, so it starts at 4 + 6 * 4 = 28.
    // 155.0f is 0x431b0000, sent lowest byte first.
    QCOMPARE(asBytes(out).mid(28, 4).toHex(' '), QByteArray("00 00 1b 43"));
}

void tst_ReceiverProtocol::encodesLikeADataStream()
{
    // The fixed seed gives the same records on each run, so a failing round can be repeated.
    QRandomGenerator random(20240611);
    StateDatagram out;
    for (int round = 0; round < 2000; ++round) {
        plateCalibratedData_t record;
        // Random, yet never written to the reference below: the timestamp is not part of the
        // datagram.
        record.timestamp = qint64(random.generate64());
        // Any 32 bits may come up, NaNs and infinities included, so the encoder must copy them
        // unchanged.
        for (float &value : record.values)
            value = floatOf(random.generate());
        record.statusCode = float(random.bounded(256));
        record.auxCode = float(random.bounded(256));
        record.signalA = float(random.bounded(65536));
        record.signalB = float(random.bounded(65536));
        record.activeA = float(random.bounded(2));
        record.activeB = float(random.bounded(2));
        record.spare = 0.0f;
        record.serialNumber = float(random.bounded(1000000));

        QByteArray reference;
        QDataStream stream(&reference, QIODevice::WriteOnly);
        // QDataStream writes a float as an eight-byte double unless told otherwise, and in
        // big-endian order; without both settings the reference would not have the datagram's
        // layout.
        stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
        stream.setByteOrder(QDataStream::LittleEndian);
        stream << 5.0f;
        for (float value : record.values)
            stream << value;
        stream << record.statusCode << record.auxCode << record.signalA << record.signalB
               << record.activeA << record.activeB << record.spare << record.serialNumber << 1.0f
               << 2.0f << 3.0f;

        encodeStateDatagram(record, out);
        if (asBytes(out) != reference)
            QFAIL(qPrintable(QStringLiteral("round %1: %2 instead of %3")
                                 .arg(round)
                                 .arg(QString::fromLatin1(asBytes(out).toHex(' ')),
                                     QString::fromLatin1(reference.toHex(' ')))));
    }
}

void tst_ReceiverProtocol::decodesStatusDatagram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QVector<quint32>>("bits"); // empty: not a status datagram

    QTest::newRow("little-endian") << QByteArray::fromHex(
        "0000c040000000400000000000000000000000000000"
        "4040") << QVector<quint32> { bitsOf(6.0f), bitsOf(2.0f), 0, 0, 0, bitsOf(3.0f) };
    // The sender's byte order is not detected. The length is right, so the datagram is accepted,
    // and a big-endian 6.0 (40 c0 00 00) is read as the bits 0x0000c040, a tiny denormal.
    QTest::newRow("big-endian is read least significant byte first") << QByteArray::fromHex(
        "40c00000400000000000000000000000000000004040"
        "0000") << QVector<quint32> { 0x0000c040, 0x00000040, 0, 0, 0, 0x00004040 };
    QTest::newRow("NaN and negative bit patterns")
        << QByteArray::fromHex("4523c17f010000800000c0ff000080bfffffffff00000080")
        << QVector<quint32> { 0x7fc12345, 0x80000001, 0xffc00000, bitsOf(-1.0f), 0xffffffff,
               0x80000000 };
    QTest::newRow("empty") << QByteArray() << QVector<quint32>();
    // Length alone decides: 24 zero bytes would be six valid zeros, while 23 or 25 are refused
    // whatever they hold.
    QTest::newRow("23 bytes") << QByteArray(23, '\0') << QVector<quint32>();
    QTest::newRow("25 bytes") << QByteArray(25, '\0') << QVector<quint32>();
    QTest::newRow("a state datagram") << QByteArray(StateDatagramSize, '\0') << QVector<quint32>();
}

void tst_ReceiverProtocol::decodesStatusDatagram()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QVector<quint32>, bits);
    const std::optional<GameStatus> status = game::decodeStatusDatagram(datagram);
    QCOMPARE(status.has_value(), !bits.isEmpty());
    // Rows that expect a refusal are finished once has_value() has been compared; reading *status
    // would be undefined for them.
    if (!status)
        return;
    for (int i = 0; i < 6; ++i)
        QCOMPARE(QString::number(bitsOf((*status)[size_t(i)]), 16), QString::number(bits[i], 16));
}

// Runs without an application object, which these tests can do because they only call functions on
// data in memory and need no event loop.
QTEST_APPLESS_MAIN(tst_ReceiverProtocol)
#include "tst_receiverprotocol.moc"
