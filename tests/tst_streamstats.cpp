/*
 * Feeds StreamStats hand-written event times and compares its counters and texts with figures
 * worked out beforehand; no clock is read. counts() replays a row's events through apply() and
 * checks the total, minutesSplitTheRun() closes two minutes of one run and compares them with the
 * whole, and runSummaryTellsTheEnd() checks the closing text for different endings. In each test
 * start() comes before the first event, and event times never go backwards.
 */
#include "streamstats.h"

#include <QtTest>

// What the worker counts of the stream the game gets, and how the counts are told.
class tst_StreamStats : public QObject
{
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
    void minutesSplitTheRun();
    void runSummaryTellsTheEnd_data();
    void runSummaryTellsTheEnd();
};

namespace {

// One event: 'd' a datagram with the frame seen before, 'D' one with a new frame, 'r' a read
// (frames, discarded bytes), 'L' receiver lost, 'B' receiver back, 'Q' a serial query.
struct Event
{
    char what;
    qint64 ms;
    // Both counts matter to 'r' alone, and 'r' in turn does not pass its ms on: a read is counted
    // without a time.
    int frames = 0;
    int discarded = 0;
};
using Events = QVector<Event>;

void apply(StreamStats &stats, const Events &events)
{
    for (const Event &e : events) {
        switch (e.what) {
        case 'd':
        case 'D':
            stats.datagramSent(e.what == 'D', e.ms);
            break;
        case 'r':
            stats.received(e.frames, e.discarded);
            break;
        case 'L':
            stats.receiverLost(e.ms);
            break;
        case 'B':
            stats.receiverBack(e.ms);
            break;
        case 'Q':
            stats.serialQueryStarted();
            break;
        default:
            QFAIL("unknown event");
        }
    }
}

} // namespace

// Has to stand outside the anonymous namespace, because it specialises a Qt template, and ahead of
// the first addColumn<Events>().
Q_DECLARE_METATYPE(Events)

void tst_StreamStats::counts_data()
{
    QTest::addColumn<Events>("events");
    // QTest wants a row's values in exactly the column's type, so the rows below write qint64(0)
    // for these columns and a plain 0 for the int ones.
    QTest::addColumn<qint64>("untilMs");
    QTest::addColumn<qint64>("datagrams");
    QTest::addColumn<qint64>("fresh");
    QTest::addColumn<qint64>("longestMs");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<qint64>("discarded");
    QTest::addColumn<int>("absences");
    QTest::addColumn<qint64>("absentMs");
    QTest::addColumn<int>("reconnects");
    QTest::addColumn<int>("queries");

    QTest::newRow("nothing sent") << Events {} << qint64(1000) << qint64(0) << qint64(0)
                                  << qint64(0) << qint64(0) << qint64(0) << 0 << qint64(0) << 0
                                  << 0;
    // Datagrams at 0, 5 and 10 give two intervals of 5 ms; the two reads of 5 frames add up to 10.
    QTest::newRow("steady: every datagram fresh, 5 ms apart")
        << Events { { 'D', 0 }, { 'r', 0, 5 }, { 'D', 5 }, { 'r', 5, 5 }, { 'D', 10 } }
        << qint64(10) << qint64(3) << qint64(3) << qint64(5) << qint64(10) << qint64(0) << 0
        << qint64(0) << 0 << 0;
    // The intervals are 5, 14 - 5 = 9 and 19 - 14 = 5, so 9 is the longest. Only the datagrams at
    // 0 and 19 carry a new frame, 2 of 4.
    QTest::newRow("bursts: two of three repeat the frame, a 9 ms gap")
        << Events { { 'D', 0 }, { 'd', 5 }, { 'd', 14 }, { 'D', 19 }, { 'r', 19, 16, 3 } }
        << qint64(20) << qint64(4) << qint64(2) << qint64(9) << qint64(16) << qint64(3) << 0
        << qint64(0) << 0 << 0;
    // Absent from 100 to 700 makes 600 ms. The longest interval is 705 - 0 = 705: the time without
    // a receiver is not taken out of it.
    QTest::newRow("a loss and a reconnect with a query")
        << Events { { 'D', 0 }, { 'L', 100 }, { 'B', 700 }, { 'Q', 700 }, { 'D', 705 } }
        << qint64(800) << qint64(2) << qint64(2) << qint64(705) << qint64(0) << qint64(0) << 1
        << qint64(600) << 1 << 1;
    // The second 'L' neither counts as another absence nor moves the start of the first: 1100 -
    // 100 = 1000 ms, not 900. A single datagram has no interval yet, so the longest stays 0.
    QTest::newRow("still absent: counted up to the end")
        << Events { { 'D', 0 }, { 'L', 100 }, { 'L', 200 } } << qint64(1100) << qint64(1)
        << qint64(1) << qint64(0) << qint64(0) << qint64(0) << 1 << qint64(1000) << 0 << 0;
    QTest::newRow("back without a loss is no reconnect")
        << Events { { 'B', 50 } } << qint64(100) << qint64(0) << qint64(0) << qint64(0) << qint64(0)
        << qint64(0) << 0 << qint64(0) << 0 << 0;
}

void tst_StreamStats::counts()
{
    QFETCH(Events, events);
    QFETCH(qint64, untilMs);
    StreamStats stats;
    stats.start(0);
    apply(stats, events);
    const StreamStats::Counters c = stats.total(untilMs);
    QCOMPARE(c.fromMs, qint64(0));
    QCOMPARE(c.untilMs, untilMs);
    QTEST(c.datagrams, "datagrams");
    QTEST(c.freshDatagrams, "fresh");
    QTEST(c.longestIntervalMs, "longestMs");
    QTEST(c.framesReceived, "frames");
    QTEST(c.bytesDiscarded, "discarded");
    QTEST(c.absences, "absences");
    QTEST(c.absentMs, "absentMs");
    QTEST(c.reconnects, "reconnects");
    QTEST(c.serialQueries, "queries");
}

void tst_StreamStats::minutesSplitTheRun()
{
    StreamStats stats;
    stats.start(1000);
    // The minute is counted from start(1000): at 60999 only 59999 ms have passed, at 61000 the
    // full 60000.
    QVERIFY(!stats.minuteDue(60999));
    stats.datagramSent(true, 1000);
    stats.datagramSent(false, 1030);
    stats.received(1000, 10);
    stats.receiverLost(50000);
    QVERIFY(stats.minuteDue(61000));
    const StreamStats::Counters first = stats.closeMinute(61000);
    QCOMPARE(first.datagrams, qint64(2));
    QCOMPARE(first.longestIntervalMs, qint64(30));
    // Still absent when the minute closes, so the open absence is counted up to its edge: 61000 -
    // 50000.
    QCOMPARE(first.absentMs, qint64(11000));
    QCOMPARE(first.absences, 1);
    // Closing moved the start of the next minute to 61000, so the same instant is not due twice.
    QVERIFY(!stats.minuteDue(61000));

    // The absence goes on into the second minute; only its share there counts there.
    stats.receiverBack(65000);
    stats.datagramSent(true, 65040);
    const StreamStats::Counters second = stats.closeMinute(121000);
    QCOMPARE(second.fromMs, qint64(61000));
    QCOMPARE(second.datagrams, qint64(1));
    // The loss was counted in the minute it began in; here only the remaining time, 65000 - 61000
    // = 4000 ms, and the reconnect count.
    QCOMPARE(second.absences, 0);
    QCOMPARE(second.absentMs, qint64(4000));
    QCOMPARE(second.reconnects, 1);
    // The interval across the minute's edge counts where it ends.
    QCOMPARE(second.longestIntervalMs, qint64(64010));

    // Closing minutes leaves the run's own counters alone: 2 + 1 datagrams, and 11000 + 4000 ms
    // absent.
    const StreamStats::Counters run = stats.total(121000);
    QCOMPARE(run.datagrams, qint64(3));
    QCOMPARE(run.absentMs, qint64(15000));
    QCOMPARE(run.framesReceived, qint64(1000));

    // One new frame in 2 datagrams is 50.0%, and 1000 frames over 60 s round to 16.7 a second.
    const QString line = StreamStats::minuteText(first);
    QVERIFY2(line.startsWith(QStringLiteral("stream, last minute: 2 datagrams, 50.0% with a new "
                                            "frame, longest interval 30 ms, 16.7 frames/s")),
        qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("10 bytes discarded, receiver absent 1 times (11000 "
                                          "ms), 0 reconnects, 0 serial queries")),
        qPrintable(line));
    QVERIFY(!line.contains(QLatin1Char('\n')));
}

void tst_StreamStats::runSummaryTellsTheEnd_data()
{
    // The enum travels as an int, which needs no metatype declaration, and is cast back in the
    // test.
    QTest::addColumn<int>("why");
    QTest::addColumn<int>("detail");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QString>("expected");

    QTest::newRow("window closed")
        << int(StreamStats::RunEnd::WindowClosed) << 0 << 0 << QStringLiteral("an ordinary end")
        << QStringLiteral("ended: the window was closed; exit code 0: an ordinary end");
    // The game's own code, 4 in detail, and the program's exit code, 3, differ on purpose, so a
    // text that mixed them up would fail.
    QTest::newRow("game ended with a code")
        << int(StreamStats::RunEnd::GameEnded) << 4 << 3
        << QStringLiteral("the game ended with an error")
        << QStringLiteral("ended: the game ended with code 4; exit code 3: the game ended "
                          "with an error");
    // Here detail is the signal number. The expected text stops before the meaning, which the
    // endsWith() check covers.
    QTest::newRow("signal") << int(StreamStats::RunEnd::Signal) << 15 << 0
                            << QStringLiteral("an ordinary end")
                            << QStringLiteral("ended: signal 15; exit code 0");
    QTest::newRow("receiver error box")
        << int(StreamStats::RunEnd::ReceiverErrorBox) << 0 << 2
        << QStringLiteral("the receiver error box")
        << QStringLiteral("ended: the receiver error box; exit code 2: the receiver error box");
    QTest::newRow("game error") << int(StreamStats::RunEnd::GameError) << 0 << 3
                                << QStringLiteral("the game could not be started")
                                << QStringLiteral("ended: a game error; exit code 3");
}

void tst_StreamStats::runSummaryTellsTheEnd()
{
    QFETCH(int, why);
    QFETCH(int, detail);
    QFETCH(int, exitCode);
    QFETCH(QString, meaning);
    QFETCH(QString, expected);
    StreamStats stats;
    stats.start(0);
    stats.datagramSent(true, 0);
    stats.datagramSent(true, 5);
    StreamStats::Ending ending;
    ending.why = StreamStats::RunEnd(why);
    ending.detail = detail;
    ending.exitCode = exitCode;
    ending.exitMeaning = meaning;
    const QString text = StreamStats::runText(stats.total(90000), ending);
    // 90000 ms are told as 90 s; both datagrams are fresh and 5 ms apart.
    QVERIFY2(text.startsWith(QStringLiteral("run summary, 90 s: 2 datagrams, 100.0% with a new "
                                            "frame, longest interval 5 ms")),
        qPrintable(text));
    QVERIFY2(text.contains(expected), qPrintable(text));
    QVERIFY2(text.endsWith(meaning), qPrintable(text));
}

QTEST_APPLESS_MAIN(tst_StreamStats)
#include "tst_streamstats.moc"
