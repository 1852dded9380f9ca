#include "receiverbytes.h"
#include "replyscanner.h"

#include <QtTest>

namespace {

using receiverbytes::markedFrame;
using receiverbytes::serialReply;

const QByteArray GoodReply = serialReply("VELTRA-S123456");

// A frame whose payload looks like the start of a reply: "F4" with six digits 12 bytes on.
QByteArray frameHoldingF4(int at)
{
    QByteArray f = markedFrame(1);
    f.replace(at, 2, "F4");
    f.replace(at + 12, 6, "654321");
    return f;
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
};

void tst_ReplyScanner::findsTheReply_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<bool>("windowOpen");
    QTest::addColumn<int>("serial"); // -1: no reply
    QTest::addColumn<int>("foundInRead");
    QTest::addColumn<int>("bytesAfter");

    QTest::newRow("alone") << QList<QByteArray> { GoodReply } << true << 123456 << 0 << 0;
    QTest::newRow("alone, late") << QList<QByteArray> { GoodReply } << false << 123456 << 0 << 0;
    // A reply that came alone is read as it always was: six characters, 0 unless digits.
    QTest::newRow("alone, letters among the digits")
        << QList<QByteArray> { serialReply("VELTRA-S12A456") } << true << 0 << 0 << 0;
    // Anywhere else only the marker with six digits tells a reply from other bytes.
    QTest::newRow("alone but late, letters among the digits")
        << QList<QByteArray> { serialReply("VELTRA-S12A456") } << false << -1 << 0 << 0;
    QTest::newRow("letters among the digits, after a line end")
        << QList<QByteArray> { "\r\n" + serialReply("VELTRA-S12A456") } << true << -1 << 0 << 0;
    QTest::newRow("after stray bytes")
        << QList<QByteArray> { "\x01\xff" + GoodReply } << true << 123456 << 0 << 0;
    QTest::newRow("after a line end")
        << QList<QByteArray> { "\r\n", GoodReply } << true << 123456 << 1 << 0;
    QTest::newRow("followed by a line end")
        << QList<QByteArray> { GoodReply + "\r\n" } << true << 123456 << 0 << 2;
    QTest::newRow("43 bytes") << QList<QByteArray> { GoodReply + '-' } << true << 123456 << 0 << 1;
    QTest::newRow("split over three reads")
        << QList<QByteArray> { GoodReply.left(10), GoodReply.mid(10, 20), GoodReply.mid(30) }
        << true << 123456 << 2 << 0;
    QTest::newRow("one byte per read")
        << everyByte("\r\n" + GoodReply) << true << 123456 << 43 << 0;
    QTest::newRow("among frames") << QList<QByteArray> { markedFrame(1) + markedFrame(2),
        GoodReply + markedFrame(3) }
                                  << false << 123456 << 1 << receiver::FrameSize;
    QTest::newRow("after a broken frame")
        << QList<QByteArray> { markedFrame(1).left(20) + GoodReply } << true << 123456 << 0 << 0;
    QTest::newRow("after thousands of stray bytes")
        << QList<QByteArray> { QByteArray(3000, 'x'), QByteArray(3000, 'y'), "z" + GoodReply }
        << false << 123456 << 2 << 0;
    QTest::newRow("its bytes 40 and 41 are ZZ")
        << QList<QByteArray> { GoodReply.left(40) + "ZZ" } << true << 123456 << 0 << 0;
    QTest::newRow("the first of two")
        << QList<QByteArray> { GoodReply + serialReply("VELTRA-S999999") } << true << 123456 << 0
        << receiver::SerialReplySize;

    QTest::newRow("41 bytes") << QList<QByteArray> { GoodReply.left(41) } << true << -1 << 0 << 0;
    QTest::newRow("F5 marker") << QList<QByteArray> { serialReply("VELTRA-S123456", "F5") } << true
                               << -1 << 0 << 0;
    QTest::newRow("a frame's payload holding F4 and digits")
        << QList<QByteArray> { frameHoldingF4(4) + markedFrame(2), markedFrame(3) } << false << -1
        << 0 << 0;
    QTest::newRow("a frame's payload holding F4, split over reads")
        << everyByte(frameHoldingF4(20) + markedFrame(2)) << false << -1 << 0 << 0;
    QTest::newRow("frames only") << QList<QByteArray> {
        markedFrame(1) + markedFrame(2) + markedFrame(3)
    } << true << -1 << 0 << 0;
}

void tst_ReplyScanner::findsTheReply()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(bool, windowOpen);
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
        reply = scanner.scan(view, windowOpen);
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
    QVERIFY(!scanner.scan(stream.next(GoodReply), windowOpen));
}

void tst_ReplyScanner::listensOnlyWhenStarted()
{
    receiverbytes::ReadStream stream;
    ReplyScanner scanner;
    QVERIFY(!scanner.scan(stream.next(GoodReply), true));
    scanner.start();
    QVERIFY(!scanner.scan(stream.next(GoodReply.left(20)), true));
    // Stopped, it forgets what it had; started again, it begins afresh.
    scanner.stop();
    QVERIFY(!scanner.scan(stream.next(GoodReply.mid(20)), true));
    scanner.start();
    QVERIFY(!scanner.scan(stream.next(GoodReply.mid(20)), true));
    const auto reply = scanner.scan(stream.next(GoodReply), true);
    QVERIFY(reply);
    QCOMPARE(reply->serialNumber, 123456);
    QCOMPARE(reply->end, qint64(42 + 20 + 22 + 22 + 42));
}

QTEST_GUILESS_MAIN(tst_ReplyScanner)
#include "tst_replyscanner.moc"
