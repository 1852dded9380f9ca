#include "receiverbytes.h"
#include "replyscanner.h"

#include <QtTest>

namespace {

using receiverbytes::markedFrame;
using receiverbytes::serialReply;

const QByteArray GoodReply = serialReply("SN:PLATE123456");

// A frame whose payload looks like the start of a reply: "F4" with six digits 12 bytes on.
QByteArray frameHoldingF4(int at)
{
    QByteArray f = markedFrame(1);
    f.replace(at, 2, "F4");
    f.replace(at + 12, 6, "654321");
    return f;
}

// "F4" two bytes before a frame whose bytes 10 to 15 are digits: the candidate's digits
// (its bytes 12 to 17) are the frame's.
QByteArray frameWithDigitsAfterF4()
{
    QByteArray f = markedFrame(2);
    f.replace(10, 6, "777777");
    return "F4" + f;
}

// The right start and length, a wrong trailer.
QByteArray brokenTrailer(QByteArray frame)
{
    frame[receiver::FrameSize - 1] = 'Y';
    return frame;
}

QList<QByteArray> everyByte(const QByteArray &bytes)
{
    QList<QByteArray> reads;
    for (const char c : bytes)
        reads << QByteArray(1, c);
    return reads;
}

} // namespace

// Where the serial-number reply is found in what arrives after a 'Y', and where it is not.
class tst_ReplyScanner : public QObject
{
    Q_OBJECT
private slots:
    void findsTheReply_data();
    void findsTheReply();
    void listensOnlyWhenStarted();
    void aVeInsideWaitsForItsTrailer();
};

void tst_ReplyScanner::findsTheReply_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<int>("serial"); // -1: no reply
    QTest::addColumn<int>("foundInRead");
    QTest::addColumn<int>("bytesAfter");

    QTest::newRow("alone") << QList<QByteArray> { GoodReply } << 123456 << 0 << 0;
    // A garbled number is no number, also in a reply that came alone: the query is asked again.
    QTest::newRow("alone, letters among the digits")
        << QList<QByteArray> { serialReply("SN:PLATE12A456") } << -1 << 0 << 0;
    QTest::newRow("a garbled reply, then a good one")
        << QList<QByteArray> { serialReply("SN:PLATE12x456"), GoodReply } << 123456 << 1 << 0;
    QTest::newRow("letters among the digits, after a line end")
        << QList<QByteArray> { "\r\n" + serialReply("SN:PLATE12A456") } << -1 << 0 << 0;
    QTest::newRow("after stray bytes")
        << QList<QByteArray> { "\x01\xff" + GoodReply } << 123456 << 0 << 0;
    QTest::newRow("after a line end")
        << QList<QByteArray> { "\r\n", GoodReply } << 123456 << 1 << 0;
    QTest::newRow("followed by a line end")
        << QList<QByteArray> { GoodReply + "\r\n" } << 123456 << 0 << 2;
    QTest::newRow("43 bytes") << QList<QByteArray> { GoodReply + '-' } << 123456 << 0 << 1;
    QTest::newRow("split over three reads")
        << QList<QByteArray> { GoodReply.left(10), GoodReply.mid(10, 20), GoodReply.mid(30) }
        << 123456 << 2 << 0;
    QTest::newRow("one byte per read") << everyByte("\r\n" + GoodReply) << 123456 << 43 << 0;
    QTest::newRow("among frames") << QList<QByteArray> { markedFrame(1) + markedFrame(2),
        GoodReply + markedFrame(3) } << 123456 << 1 << receiver::FrameSize;
    QTest::newRow("after the tail of a cut frame")
        << QList<QByteArray> { markedFrame(1).mid(20) + GoodReply } << 123456 << 0 << 0;
    QTest::newRow("after thousands of stray bytes")
        << QList<QByteArray> { QByteArray(3000, 'x'), QByteArray(3000, 'y'), "z" + GoodReply }
        << 123456 << 2 << 0;
    QTest::newRow("its bytes 40 and 41 are ZZ")
        << QList<QByteArray> { GoodReply.left(40) + "ZZ" } << 123456 << 0 << 0;
    QTest::newRow("the first of two")
        << QList<QByteArray> { GoodReply + serialReply("SN:PLATE999999") } << 123456 << 0
        << receiver::SerialReplySize;

    QTest::newRow("41 bytes") << QList<QByteArray> { GoodReply.left(41) } << -1 << 0 << 0;
    QTest::newRow("F5 marker") << QList<QByteArray> { serialReply("SN:PLATE123456", "F5") } << -1
                               << 0 << 0;
    QTest::newRow("a frame's payload holding F4 and digits")
        << QList<QByteArray> { frameHoldingF4(4) + markedFrame(2), markedFrame(3) } << -1 << 0 << 0;
    QTest::newRow("a frame's payload holding F4, split over reads")
        << everyByte(frameHoldingF4(20) + markedFrame(2)) << -1 << 0 << 0;
    // Stray bytes, then "F4" with six digits that are a frame's bytes 10 to 15: the frame
    // starts after the candidate, inside its 42 bytes.
    QTest::newRow("F4 just before a frame whose bytes 10 to 15 are digits")
        << QList<QByteArray> { "\x01\x02" + frameWithDigitsAfterF4(), markedFrame(3) } << -1 << 0
        << 0;
    QTest::newRow("a broken frame's payload holding F4 and digits")
        << QList<QByteArray> { brokenTrailer(frameHoldingF4(4)) + QByteArray(60, 'x') } << -1 << 0
        << 0;
    QTest::newRow("after a frame's first bytes, cut short")
        << QList<QByteArray> { markedFrame(1).left(20) + GoodReply } << -1 << 0 << 0;
    QTest::newRow("frames only") << QList<QByteArray> {
        markedFrame(1) + markedFrame(2) + markedFrame(3)
    } << -1 << 0 << 0;
}

void tst_ReplyScanner::findsTheReply()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, serial);
    QFETCH(int, foundInRead);
    QFETCH(int, bytesAfter);

    // The port's stream has run a while before the 'Y': positions count from its open.
    receiverbytes::ReadStream stream;
    stream.next(QByteArray(1000, 'x'));
    ReplyScanner scanner;
    scanner.start();
    QVERIFY(scanner.isListening());
    std::optional<ReplyScanner::Reply> reply;
    int read = 0;
    qint64 scanned = 0;
    receiver::ReadView view;
    for (; read < reads.size(); ++read) {
        view = stream.next(reads[read]);
        reply = scanner.scan(view);
        scanned += reads[read].size();
        QCOMPARE(scanner.bytesSinceStart(), scanned);
        if (reply)
            break;
    }
    if (serial < 0) {
        QVERIFY2(!reply, qPrintable(QString::number(reply ? reply->serialNumber : 0)));
        QVERIFY(scanner.isListening());
        return;
    }
    QVERIFY(reply);
    QCOMPARE(reply->serialNumber, serial);
    QCOMPARE(read, foundInRead);
    QCOMPARE(view.end() - reply->end, qint64(bytesAfter));
    // The first reply ends the listening: what follows is not looked at.
    QVERIFY(!scanner.isListening());
    QVERIFY(!scanner.scan(stream.next(GoodReply)));
}

void tst_ReplyScanner::listensOnlyWhenStarted()
{
    receiverbytes::ReadStream stream;
    ReplyScanner scanner;
    QVERIFY(!scanner.scan(stream.next(GoodReply)));
    scanner.start();
    QVERIFY(!scanner.scan(stream.next(GoodReply.left(20))));
    // Stopped, it forgets what it had; started again, it begins afresh.
    scanner.stop();
    QVERIFY(!scanner.scan(stream.next(GoodReply.mid(20))));
    scanner.start();
    QVERIFY(!scanner.scan(stream.next(GoodReply.mid(20))));
    const auto reply = scanner.scan(stream.next(GoodReply));
    QVERIFY(reply);
    QCOMPARE(reply->serialNumber, 123456);
    QCOMPARE(reply->end, qint64(42 + 20 + 22 + 22 + 42));
}

// A reply whose own text holds "VE": only the bytes after it tell whether a frame starts there.
void tst_ReplyScanner::aVeInsideWaitsForItsTrailer()
{
    const QByteArray reply = serialReply("VELTRA-S123456");
    receiverbytes::ReadStream stream;
    ReplyScanner scanner;
    scanner.start();
    QVERIFY(!scanner.scan(stream.next(reply)));
    // Nothing more within the window: no frame was streaming, the "VE" was the reply's.
    auto taken = scanner.settle();
    QVERIFY(taken);
    QCOMPARE(taken->serialNumber, 123456);
    QCOMPARE(taken->end, qint64(42));
    QVERIFY(!scanner.isListening());

    // Bytes that do not close a frame there: the reply at once.
    scanner.start();
    QVERIFY(!scanner.scan(stream.next(reply)));
    taken = scanner.scan(stream.next(markedFrame(3)));
    QVERIFY(taken);
    QCOMPARE(taken->serialNumber, 123456);
    QCOMPARE(taken->end, qint64(42 + 42));

    // A frame closed there: the digits were the frame's, whenever the window closes.
    scanner.start();
    QByteArray frame = markedFrame(4);
    frame.replace(0, 2, "VE");
    QVERIFY(!scanner.scan(stream.next(reply.left(4))));
    QVERIFY(!scanner.scan(stream.next(frame.left(20))));
    QByteArray framed = reply.left(4) + frame;
    framed.replace(16, 6, "777777");
    scanner.start();
    QVERIFY(!scanner.scan(stream.next(framed.left(30))));
    QVERIFY(!scanner.scan(stream.next(framed.mid(30))));
    QVERIFY(!scanner.settle());
    QVERIFY(scanner.isListening());
}

QTEST_GUILESS_MAIN(tst_ReplyScanner)
#include "tst_replyscanner.moc"
