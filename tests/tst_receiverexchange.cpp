#include "receiverbytes.h"
#include "receiverexchange.h"

#include <QtTest>

namespace {

using receiverbytes::markedFrame;

constexpr qint64 CycleMs = 5;

// The reply with these six digits as its serial number.
QByteArray serialReply(const QByteArray &digits)
{
    return receiverbytes::serialReply("SN:PLATE" + digits);
}

// What the receiver sends, by the time it arrives (milliseconds), and how it answers commands.
struct Line
{
    qint64 replyDelayMs = 5; // after 'Y'; negative: never
    QByteArray reply = serialReply("123456");
    bool streams = true; // frames every cycle while told to
    bool ignoresStop = false;
    qint64 stopsAfterMs = 10; // frames still in flight after a 'P'

    bool streaming = false;
    qint64 stoppedAtMs = -1;
    qint64 askedAtMs = -1;
    bool replied = false;

    // The bytes one cycle's read finds at nowMs.
    QByteArray read(qint64 nowMs)
    {
        QByteArray bytes;
        const bool inFlight = stoppedAtMs >= 0 && nowMs - stoppedAtMs < stopsAfterMs;
        if (streams && (streaming || inFlight))
            bytes += markedFrame(int(nowMs / CycleMs)) + markedFrame(int(nowMs / CycleMs) + 1);
        if (askedAtMs >= 0 && !replied && replyDelayMs >= 0 && nowMs - askedAtMs >= replyDelayMs) {
            bytes += reply;
            replied = true;
        }
        return bytes;
    }
    void hear(char command, qint64 nowMs)
    {
        if (command == 'S') {
            streaming = true;
        } else if (command == 'P' && !ignoresStop) {
            if (streaming)
                stoppedAtMs = nowMs;
            streaming = false;
        } else if (command == 'Y') {
            askedAtMs = nowMs;
            replied = false;
        }
    }
};

// Everything an exchange does, as "time:what" in order: commands, clears, the end of the reply
// window with its byte count, a reply taken, the end of the stop handshake.
QStringList record(const ReceiverExchange::Step &step, qint64 nowMs, Line &line)
{
    QStringList log;
    const QString at = QString::number(nowMs) + ':';
    const ReceiverExchange::Observations &observed = step.observed;
    if (step.commands.clearPort)
        log << at + "clear";
    if (observed.reply)
        log << at + "reply " + QString::number(observed.reply->serialNumber);
    if (observed.windowClosed)
        log << at + "closed " + QString::number(observed.bytesSinceQuery);
    if (const char command = ReceiverExchange::byteOf(step.commands.command)) {
        log << at + QChar(command);
        line.hear(command, nowMs);
    }
    if (observed.stopped)
        log << at + "stopped";
    return log;
}

QStringList record(const ReceiverExchange::Commands &commands, qint64 nowMs, Line &line)
{
    return record(ReceiverExchange::Step { commands, {} }, nowMs, line);
}

// Runs the cycles from 0 to untilMs, the first step (querySerialNumber or stopAndDrain) at 0.
QStringList run(ReceiverExchange &exchange, Line &line, bool stop, qint64 untilMs)
{
    line.streaming = true;
    QStringList log
        = record(stop ? exchange.stopAndDrain(0) : exchange.querySerialNumber(0), 0, line);
    receiverbytes::ReadStream stream;
    for (qint64 now = CycleMs; now <= untilMs; now += CycleMs)
        log += record(exchange.step(stream.next(line.read(now)), now), now, line);
    return log;
}

} // namespace

// The serial-number query and the stop handshake, cycle by cycle, in milliseconds.
class tst_ReceiverExchange : public QObject
{
    Q_OBJECT
private slots:
    void query_data();
    void query();
    void stopHandshake_data();
    void stopHandshake();
    void aNewQueryForgetsTheOldOne();
    void resetDropsTheExchange();
};

void tst_ReceiverExchange::query_data()
{
    QTest::addColumn<qint64>("replyDelayMs");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ignoresStop");
    QTest::addColumn<QStringList>("log");

    // 'P', more than half a second, a clear, 'Y', the reply (or the end of the window), 'S'.
    QTest::newRow("reply at once") << qint64(5) << serialReply("123456") << false
                                   << QStringList { "0:P", "505:clear", "505:Y", "510:reply 123456",
                                          "510:closed 42", "510:S" };
    QTest::newRow("reply at the end of the window")
        << qint64(500) << serialReply("123456") << false
        << QStringList { "0:P", "505:clear", "505:Y", "1005:reply 123456", "1005:closed 42",
               "1005:S" };
    QTest::newRow("no reply") << qint64(-1) << QByteArray() << false
                              << QStringList { "0:P", "505:clear", "505:Y", "1005:closed 0",
                                     "1005:S" };
    // The window closes; the reply still counts when it comes, among the frames.
    QTest::newRow("reply 0.9 s after Y") << qint64(900) << serialReply("123456") << false
                                         << QStringList { "0:P", "505:clear", "505:Y",
                                                "1005:closed 0", "1005:S", "1405:reply 123456" };
    QTest::newRow("reply after a line end") << qint64(5) << "\r\n" + serialReply("123456") << false
                                            << QStringList { "0:P", "505:clear", "505:Y",
                                                   "510:reply 123456", "510:closed 44", "510:S" };
    // A receiver that keeps streaming after 'P': the reply lands among frames.
    QTest::newRow("reply among frames") << qint64(20) << serialReply("123456") << true
                                        << QStringList { "0:P", "505:clear", "505:Y",
                                               "525:reply 123456", "525:closed 378", "525:S" };
    // A "VE" in the reply's own text might start a frame: taken once the line stays quiet,
    // or as soon as the bytes after it show that no frame ends there.
    QTest::newRow("reply whose text holds VE")
        << qint64(5) << receiverbytes::serialReply("VELTRA-S123456") << false
        << QStringList { "0:P", "505:clear", "505:Y", "560:reply 123456", "560:closed 42",
               "560:S" };
    QTest::newRow("reply whose text holds VE, among frames")
        << qint64(20) << receiverbytes::serialReply("VELTRA-S123456") << true
        << QStringList { "0:P", "505:clear", "505:Y", "530:reply 123456", "530:closed 462",
               "530:S" };
    QTest::newRow("41 bytes, then frames") << qint64(5) << serialReply("123456").left(41) << false
                                           << QStringList { "0:P", "505:clear", "505:Y",
                                                  "1005:closed 41", "1005:S", "1010:reply 123456" };
}

void tst_ReceiverExchange::query()
{
    QFETCH(qint64, replyDelayMs);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ignoresStop);
    QFETCH(QStringList, log);

    Line line;
    line.replyDelayMs = replyDelayMs;
    line.reply = reply;
    line.ignoresStop = ignoresStop;
    ReceiverExchange exchange;
    QCOMPARE(exchange.phase(), ReceiverExchange::Phase::Idle);
    QCOMPARE(run(exchange, line, false, 2000), log);
    QCOMPARE(exchange.phase(), ReceiverExchange::Phase::Idle);
}

void tst_ReceiverExchange::stopHandshake_data()
{
    QTest::addColumn<bool>("ignoresStop");
    QTest::addColumn<qint64>("stopsAfterMs");
    QTest::addColumn<QStringList>("log");

    // Quiet 20 ms after its 'P': one pass.
    QTest::newRow("receiver stops") << false << qint64(10) << QStringList { "0:P", "20:stopped" };
    QTest::newRow("frames in flight for 60 ms")
        << false << qint64(60) << QStringList { "0:P", "60:stopped" };
    QTest::newRow("frames in flight for longer than a pass")
        << false << qint64(130) << QStringList { "0:P", "120:P", "140:stopped" };
    // Five passes, then the handshake gives up: the run still ends.
    QTest::newRow("receiver keeps streaming")
        << true << qint64(0)
        << QStringList { "0:P", "120:P", "240:P", "360:P", "480:P", "600:stopped" };
}

void tst_ReceiverExchange::stopHandshake()
{
    QFETCH(bool, ignoresStop);
    QFETCH(qint64, stopsAfterMs);
    QFETCH(QStringList, log);

    Line line;
    line.ignoresStop = ignoresStop;
    line.stopsAfterMs = stopsAfterMs;
    ReceiverExchange exchange;
    QCOMPARE(run(exchange, line, true, 2000), log);
    QCOMPARE(exchange.phase(), ReceiverExchange::Phase::Stopped);
    QVERIFY(exchange.isStopping());
}

void tst_ReceiverExchange::aNewQueryForgetsTheOldOne()
{
    Line line;
    line.replyDelayMs = -1;
    ReceiverExchange exchange;
    run(exchange, line, false, 1000);
    QVERIFY(exchange.isListening());
    // The next query's 'P': what came before it is no longer a reply to look for.
    exchange.querySerialNumber(2000);
    QVERIFY(!exchange.isListening());
    receiverbytes::ReadStream stream;
    QVERIFY(!exchange.step(stream.next(serialReply("123456")), 2005).observed.reply);
}

void tst_ReceiverExchange::resetDropsTheExchange()
{
    ReceiverExchange exchange;
    exchange.querySerialNumber(0);
    QVERIFY(exchange.isQuerying());
    exchange.reset();
    QCOMPARE(exchange.phase(), ReceiverExchange::Phase::Idle);
    receiverbytes::ReadStream stream;
    const auto step = exchange.step(stream.none(), 600);
    QCOMPARE(step.commands.command, ReceiverExchange::Command::None);
    QVERIFY(!step.commands.clearPort);

    exchange.stopAndDrain(0);
    exchange.reset();
    QVERIFY(!exchange.isStopping());
}

QTEST_GUILESS_MAIN(tst_ReceiverExchange)
#include "tst_receiverexchange.moc"
