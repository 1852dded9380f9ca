#include "acquisitioncycle.h"
#include "streamrestart.h"
#include "receiverbytes.h"

#include <QtTest>

namespace {

constexpr qint64 CycleMs = 5;
constexpr qint64 Epoch = 1767000000000; // the wall clock at the run's start
using receiverbytes::frameNo;
using receiverbytes::frameNumberOf;
using receiverbytes::frames;
using receiverbytes::serialReply;
using receiverbytes::SteadySignalB;

const QByteArray GoodReply = serialReply("SN:PLATE123456");

// The receiver at the other end, in cycle time: idle until 'S', then five frames per cycle
// until 'P'; 'Y' answered with the reply after replyDelayMs.
struct Receiver
{
    qint64 replyDelayMs = 5; // negative: never answers
    QByteArray reply = GoodReply;
    bool ignoresStop = false;
    int startsToMiss = 0; // the next 'S' commands that never reach it
    int framesPerCycle = 5;

    bool streaming = false;
    qint64 askedAtMs = -1;
    quint32 sent = 0;
    QByteArray extra; // bytes to send once, with the next read

    QByteArray read(qint64 nowMs)
    {
        QByteArray bytes = extra;
        extra.clear();
        if (streaming) {
            bytes += frames(sent + 1, framesPerCycle);
            sent += quint32(framesPerCycle);
        }
        if (askedAtMs >= 0 && replyDelayMs >= 0 && nowMs - askedAtMs >= replyDelayMs) {
            bytes += reply;
            askedAtMs = -1;
        }
        return bytes;
    }
    void hear(char command, qint64 nowMs)
    {
        if (command == 'S' && startsToMiss > 0)
            --startsToMiss;
        else if (command == 'S')
            streaming = true;
        else if (command == 'P' && !ignoresStop)
            streaming = false;
        else if (command == 'Y')
            askedAtMs = nowMs;
    }
};

// The cycle as the worker runs it: one read per cycle, the commands handed to the receiver,
// the resuming 'S' also starting the data-flow watch's grace.
struct Run
{
    AcquisitionCycle cycle;
    Receiver receiver;
    receiverbytes::ReadStream stream;
    qint64 now = 0;
    QString commands;
    QVector<qint64> commandTimes;
    QVector<plateCalibratedData_t> records;
    QList<AcquisitionCycle::Output> outputs;

    explicit Run(bool open = true)
    {
        if (open) {
            cycle.portOpened();
            tell('S');
            cycle.started(now);
        }
    }
    void tell(char command)
    {
        commands += QChar(command);
        commandTimes << now;
        receiver.hear(command, now);
    }
    void apply(const ReceiverExchange::Commands &commands)
    {
        if (const char command = ReceiverExchange::byteOf(commands.command))
            tell(command);
        if (commands.command == ReceiverExchange::Command::Resume)
            cycle.started(now);
    }
    AcquisitionCycle::Output step(const QByteArray &bytes)
    {
        const auto out = cycle.step(stream.next(bytes), Epoch + now, now);
        apply(out.commands.receiver);
        records << cycle.record();
        outputs << out;
        now += CycleMs;
        return out;
    }
    AcquisitionCycle::Output step() { return step(receiver.read(now)); }
    void runFor(qint64 ms)
    {
        for (const qint64 end = now + ms; now < end;)
            step();
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(AcquisitionCycle::Mode)

// The acquisition cycle, driven cycle by cycle in milliseconds against a receiver in cycle time.
class tst_AcquisitionCycle : public QObject
{
    Q_OBJECT
private slots:
    void startsAllZero();
    void keepsTheNewestFrame_data();
    void keepsTheNewestFrame();
    void activityFlags();
    void serialNumberQuery_data();
    void serialNumberQuery();
    void recordInEveryCycleOfTheExchange();
    void retriesForAReceiverThatNeverAnswers();
    void lateReplyEndsTheRetries();
    void replyIsNeverAFrame();
    void framesHoldingF4AreNoReply();
    void silenceAndThePortName();
    void reconnectAsksAgain();
    void restartsASilentReceiver_data();
    void restartsASilentReceiver();
    void noRestartInAnExchange();
    void closedPortRepeatsTheLastFrame();
    void stopHandshake();
    void receiverErrorRecord();
    void gameStatusRule_data();
    void gameStatusRule();
};

void tst_AcquisitionCycle::startsAllZero()
{
    Run run;
    const auto out = run.step(QByteArray());
    const plateCalibratedData_t &r = run.records.last();
    QCOMPARE(r.timestamp, qint64(0));
    for (float v : r.values)
        QCOMPARE(v, 0.0f);
    QCOMPARE(r.activeA, 0.0f);
    QCOMPARE(r.activeB, 0.0f);
    QCOMPARE(r.serialNumber, 0.0f);
    // No frame: no query either.
    QVERIFY(!out.observed.queryStarted);
    QCOMPARE(run.commands, QString("S"));
}

void tst_AcquisitionCycle::keepsTheNewestFrame_data()
{
    QTest::addColumn<QList<QByteArray>>("reads"); // one per cycle
    QTest::addColumn<int>("frame"); // decoded in the last cycle; 0: none yet

    QByteArray noStart = frameNo(99);
    noStart[0] = 'X';
    QTest::newRow("one frame") << QList<QByteArray> { frameNo(1) } << 1;
    QTest::newRow("two in one read: the newer") << QList<QByteArray> { frames(1, 2) } << 2;
    QTest::newRow("a frame and 20 bytes of the next")
        << QList<QByteArray> { frameNo(1) + frameNo(2).left(20) } << 1;
    QTest::newRow("split over reads")
        << QList<QByteArray> { frameNo(1).left(30), frameNo(1).mid(30) } << 1;
    // The newest end marker decides; an older frame is not looked for.
    QTest::newRow("newest ZZ without VE keeps the last frame")
        << QList<QByteArray> { frameNo(1), frameNo(2) + noStart } << 1;
    QTest::newRow("ZZ too early for a frame") << QList<QByteArray> { "ZZ" } << 0;
    QTest::newRow("exactly 420 bytes") << QList<QByteArray> { frames(1, 10) } << 10;
    // One read takes what has arrived; only its newest 420 bytes reach the rolling buffer.
    QTest::newRow("a backlog of 97 frames") << QList<QByteArray> { frames(1, 97) } << 97;
    QTest::newRow("10 frames and a byte") << QList<QByteArray> { frames(1, 10) + "V" } << 10;
    QTest::newRow("11 frames") << QList<QByteArray> { frames(1, 11) } << 11;
    QTest::newRow("frames, then the rest of a split one")
        << QList<QByteArray> { frames(1, 10) + "V", frameNo(11).mid(1) } << 11;
}

void tst_AcquisitionCycle::keepsTheNewestFrame()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, frame);

    Run run;
    for (const QByteArray &bytes : reads)
        run.step(bytes);
    const plateCalibratedData_t &r = run.records.last();
    QCOMPARE(frameNumberOf(r), float(frame));
    // The step hands out the record it keeps.
    QCOMPARE(run.outputs.last().record.timestamp, r.timestamp);
    QCOMPARE(run.outputs.last().record.values, r.values);
    if (frame > 0) {
        QCOMPARE(r.timestamp, Epoch + run.now - CycleMs);
        QCOMPARE(r.auxCode, 9.0f);
        QCOMPARE(r.signalB, float(SteadySignalB));
        QCOMPARE(
            QByteArray(run.cycle.lastFrame().data(), receiver::FrameSize), frameNo(quint32(frame)));
    }
}

void tst_AcquisitionCycle::activityFlags()
{
    Run run;
    // The seed's last value, 4.3, matches no sample: both flags read 1 for 299 cycles.
    for (int i = 0; i < 299; ++i) {
        run.step(frameNo(quint32(i)));
        QCOMPARE(run.records.last().activeA, 1.0f);
        QCOMPARE(run.records.last().activeB, 1.0f);
    }
    // Then a constant signal falls to 0, a changing one stays at 1.
    run.step(frameNo(299));
    QCOMPARE(run.records.last().activeA, 1.0f);
    QCOMPARE(run.records.last().activeB, 0.0f);
    // A receiver that stops: the last frame again and again, both flags 0.
    for (int i = 0; i < 300; ++i)
        run.step(QByteArray());
    QCOMPARE(run.records.last().activeA, 0.0f);
    // In mode 1 only the newest 50 count.
    AcquisitionCycle errorMode;
    errorMode.portOpened();
    errorMode.setMode(AcquisitionCycle::Mode::ReceiverError);
    receiverbytes::ReadStream stream;
    for (int i = 0; i < 49; ++i)
        errorMode.step(stream.next(frameNo(7)), Epoch, 0);
    QCOMPARE(errorMode.record().activeA, 1.0f);
    errorMode.step(stream.next(frameNo(7)), Epoch, 0);
    QCOMPARE(errorMode.record().activeA, 0.0f);
}

void tst_AcquisitionCycle::serialNumberQuery_data()
{
    QTest::addColumn<qint64>("replyDelayMs");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("serial");

    QTest::newRow("good reply") << qint64(5) << GoodReply << true << 123456;
    // A garbled number is no number: the window runs out, the query failed.
    QTest::newRow("letters among the digits, alone")
        << qint64(5) << serialReply("SN:PLATE12A456") << false << 0;
    QTest::newRow("reply and CRLF") << qint64(5) << GoodReply + "\r\n" << true << 123456;
    QTest::newRow("CRLF and reply") << qint64(5) << "\r\n" + GoodReply << true << 123456;
    QTest::newRow("43 bytes") << qint64(5) << GoodReply + '-' << true << 123456;
    QTest::newRow("reply 0.9 s after Y") << qint64(900) << GoodReply << true << 123456;
    QTest::newRow("no reply") << qint64(-1) << QByteArray() << false << 0;
    QTest::newRow("F5 reply") << qint64(5) << QByteArray("F5" + GoodReply.mid(2)) << false << 0;
    QTest::newRow("short reply and CRLF") << qint64(5) << GoodReply.left(16) + "\r\n" << false << 0;
}

void tst_AcquisitionCycle::serialNumberQuery()
{
    QFETCH(qint64, replyDelayMs);
    QFETCH(QByteArray, reply);
    QFETCH(bool, known);
    QFETCH(int, serial);

    Run run;
    run.receiver.replyDelayMs = replyDelayMs;
    run.receiver.reply = reply;
    run.runFor(2000);

    // 'S', then 'P' with the first frame, 'Y' more than 500 ms later, 'S' at the reply or at
    // the end of the 500 ms window; nothing else within the next second's streaming.
    QCOMPARE(run.commands, QString("SPYS"));
    QCOMPARE(run.commandTimes[1], run.commandTimes[0]);
    QVERIFY(run.commandTimes[2] - run.commandTimes[1] > ReceiverExchange::SettleMs);
    QVERIFY(run.commandTimes[2] - run.commandTimes[1] <= ReceiverExchange::SettleMs + CycleMs);
    const qint64 answered = replyDelayMs >= 0 && replyDelayMs <= 500 ? replyDelayMs : 500;
    if (known || replyDelayMs < 0)
        QCOMPARE(run.commandTimes[3] - run.commandTimes[2], answered);
    QCOMPARE(run.cycle.serialNumberKnown(), known);
    QCOMPARE(run.cycle.serialNumber(), serial);
    QCOMPARE(run.cycle.serialNumberAttempts(), AcquisitionCycle::SerialNumberAttempts - 1);

    // The learning cycle still carries the number known before; the next ones the new one.
    int learnedAt = -1;
    for (int i = 0; i < run.outputs.size(); ++i) {
        if (run.outputs[i].observed.serialNumberLearned)
            learnedAt = i;
    }
    QCOMPARE(learnedAt >= 0, known);
    if (known) {
        QCOMPARE(run.records[learnedAt].serialNumber, 0.0f);
        QCOMPARE(run.records[learnedAt + 1].serialNumber, float(serial));
    }
    QCOMPARE(run.records.last().serialNumber, float(serial));
    // The frames go on reaching the records, to the newest.
    QCOMPARE(frameNumberOf(run.records.last()), float(run.receiver.sent));
}

void tst_AcquisitionCycle::recordInEveryCycleOfTheExchange()
{
    // Through the exchange, whatever its outcome, every cycle makes a record of its own: the
    // last frame decoded anew at that cycle's time, with the serial number known so far.
    for (const qint64 delay : { qint64(5), qint64(-1) }) {
        Run run;
        run.receiver.replyDelayMs = delay;
        run.runFor(3000);
        QCOMPARE(run.records.size(), int(3000 / CycleMs));
        for (int i = 1; i < run.records.size(); ++i)
            QCOMPARE(run.records[i].timestamp, Epoch + CycleMs * i);
    }
}

void tst_AcquisitionCycle::retriesForAReceiverThatNeverAnswers()
{
    Run run;
    run.receiver.replyDelayMs = -1;
    // 30 attempts with waits of 1, 2, 4, 8, 16 s and then 30 s of streaming between them.
    run.runFor(15LL * 60 * 1000);
    QString expected = "S";
    for (int i = 0; i < AcquisitionCycle::SerialNumberAttempts; ++i)
        expected += "PYS";
    QCOMPARE(run.commands, expected);
    QCOMPARE(run.cycle.serialNumberAttempts(), 0);
    QVERIFY(!run.cycle.serialNumberKnown());
    for (int k = 1; k < AcquisitionCycle::SerialNumberAttempts; ++k) {
        const int resumed = 3 * k; // the 'S' after the k-th query
        QCOMPARE(run.commands[resumed], QChar('S'));
        QCOMPARE(run.commandTimes[resumed] - run.commandTimes[resumed - 1],
            ReceiverExchange::ReplyWindowMs);
        // After the k-th failure the receiver streams for the schedule's wait before the next 'P'.
        const qint64 streamed = run.commandTimes[resumed + 1] - run.commandTimes[resumed];
        const qint64 wait = SerialQuerySchedule::waitAfterFailure(k);
        QVERIFY2(streamed >= wait && streamed < wait + 2 * CycleMs,
            qPrintable(QStringLiteral("failure %1: %2 ms").arg(k).arg(streamed)));
    }
    // The 12 seconds after the start hold four queries, and a record in every cycle.
    int queriesIn12s = 0;
    for (int i = 0; i < run.commands.size(); ++i)
        queriesIn12s += run.commands[i] == 'P' && run.commandTimes[i] < 12000;
    QCOMPARE(queriesIn12s, 4);
    QCOMPARE(run.records.size(), int(15LL * 60 * 1000 / CycleMs));
    QCOMPARE(run.records.last().serialNumber, 0.0f);
}

void tst_AcquisitionCycle::lateReplyEndsTheRetries()
{
    Run run;
    run.receiver.replyDelayMs = 1500; // long after the window, after 'S' has gone out again
    run.runFor(10000);
    QCOMPARE(run.commands, QString("SPYS"));
    QVERIFY(run.cycle.serialNumberKnown());
    QCOMPARE(run.records.last().serialNumber, 123456.0f);
    QCOMPARE(run.cycle.serialNumberAttempts(), AcquisitionCycle::SerialNumberAttempts - 1);
}

void tst_AcquisitionCycle::replyIsNeverAFrame()
{
    // The reply's text has "VE" at offset 4; four bytes past its end a "ZZ" would close a
    // "frame" from there. A reply ending in "ZZ" would stand as the newest end marker.
    for (const QByteArray &reply :
        { QByteArray(GoodReply + "..ZZ"), QByteArray(GoodReply.left(40) + "ZZ") }) {
        Run run;
        run.receiver.reply = reply;
        run.receiver.framesPerCycle = 0;
        run.receiver.extra = frameNo(7);
        run.runFor(600);
        QCOMPARE(run.commands, QString("SPYS"));
        QVERIFY(run.cycle.serialNumberKnown());
        QCOMPARE(QByteArray(run.cycle.lastFrame().data(), receiver::FrameSize), frameNo(7));
        QCOMPARE(frameNumberOf(run.records.last()), 7.0f);
    }
}

void tst_AcquisitionCycle::framesHoldingF4AreNoReply()
{
    // A receiver that keeps streaming after 'P' and never answers, with frames whose payload
    // reads "F4" and six digits 12 bytes on.
    Run run;
    run.receiver.replyDelayMs = -1;
    run.receiver.ignoresStop = true;
    run.runFor(100);
    QByteArray looksLikeAReply = frameNo(500);
    looksLikeAReply.replace(3, 2, "F4");
    looksLikeAReply.replace(15, 6, "654321");
    for (int i = 0; i < 200; ++i)
        run.step(looksLikeAReply + looksLikeAReply);
    QVERIFY(!run.cycle.serialNumberKnown());
    QCOMPARE(QByteArray(run.cycle.lastFrame().data(), receiver::FrameSize), looksLikeAReply);
}

void tst_AcquisitionCycle::silenceAndThePortName()
{
    Run run;
    run.receiver.replyDelayMs = 5;
    run.runFor(2000);
    QVERIFY(run.cycle.serialNumberKnown());
    // Neither the start nor the exchange, with its half second of stopped receiver, is silence.
    for (const auto &out : qAsConst(run.outputs)) {
        QCOMPARE(out.observed.flow, DataFlowWatch::Change::None);
        QVERIFY(!out.commands.checkPortName);
    }

    // The receiver falls silent for good: "No data" a second later, and from then on, once a
    // second, the question whether the port's name still leads to the open device.
    run.receiver.streaming = false;
    run.receiver.startsToMiss = 1000;
    const qint64 silentFrom = run.now - CycleMs; // the last frame's cycle
    const int before = run.outputs.size();
    run.runFor(3600);
    QVector<qint64> checks;
    qint64 stoppedAt = -1;
    for (int i = before; i < run.outputs.size(); ++i) {
        const qint64 at = qint64(i) * CycleMs;
        if (run.outputs[i].observed.flow == DataFlowWatch::Change::Stopped)
            stoppedAt = at;
        if (run.outputs[i].commands.checkPortName)
            checks << at - silentFrom;
    }
    QVERIFY2(stoppedAt - silentFrom >= DataFlowWatch::SilenceMs,
        qPrintable(QStringLiteral("%1 %2").arg(stoppedAt).arg(silentFrom)));
    QVERIFY(stoppedAt - silentFrom < DataFlowWatch::SilenceMs + CycleMs);
    QCOMPARE(checks.size(), 3);
    QCOMPARE(checks[0], stoppedAt - silentFrom);
    QCOMPARE(checks[1] - checks[0], AcquisitionCycle::NameCheckIntervalMs);
    QCOMPARE(checks[2] - checks[1], AcquisitionCycle::NameCheckIntervalMs);

    // Frames again: data flows, and no more checks.
    run.receiver.streaming = true;
    run.receiver.startsToMiss = 0;
    const auto resumed = run.step();
    QCOMPARE(resumed.observed.flow, DataFlowWatch::Change::Resumed);
    const int flowing = run.outputs.size();
    run.runFor(3000);
    for (int i = flowing; i < run.outputs.size(); ++i) {
        QVERIFY(!run.outputs[i].commands.checkPortName);
        QCOMPARE(run.outputs[i].observed.flow, DataFlowWatch::Change::None);
    }
}

void tst_AcquisitionCycle::reconnectAsksAgain()
{
    Run run;
    run.runFor(1000);
    QCOMPARE(run.cycle.serialNumber(), 123456);

    // Lost, and plugged in again: another receiver.
    run.cycle.portClosed();
    run.receiver = Receiver();
    run.receiver.reply = serialReply("SN:PLATE654321");
    run.commands.clear();
    run.commandTimes.clear();
    run.cycle.portOpened();
    run.stream.restart();
    QVERIFY(!run.cycle.serialNumberKnown());
    QCOMPARE(run.cycle.serialNumberAttempts(), AcquisitionCycle::SerialNumberAttempts);
    run.tell('S');
    run.cycle.started(run.now);
    const int from = run.records.size();
    run.runFor(1000);
    QCOMPARE(run.commands, QString("SPYS"));
    // The query waits for a frame from the receiver that is back; until it has answered, the
    // records carry no number: never the previous receiver's.
    QCOMPARE(run.receiver.sent > 0, true);
    QCOMPARE(run.cycle.record().serialNumber, 654321.0f);
    bool answered = false;
    for (int i = from; i < run.records.size(); ++i) {
        answered = answered || run.records[i].serialNumber != 0.0f;
        QCOMPARE(run.records[i].serialNumber, answered ? 654321.0f : 0.0f);
    }
    QVERIFY(answered);

    // One that never answers usably (a garbled number): 0 for as long as it is on the port.
    run.cycle.portClosed();
    run.receiver = Receiver();
    run.receiver.reply = serialReply("SN:PLATE12x456");
    run.cycle.portOpened();
    QCOMPARE(run.cycle.record().serialNumber, 0.0f);
    run.stream.restart();
    run.tell('S');
    run.cycle.started(run.now);
    const int garbled = run.records.size();
    run.runFor(5000);
    for (int i = garbled; i < run.records.size(); ++i)
        QCOMPARE(run.records[i].serialNumber, 0.0f);
    QVERIFY(!run.cycle.serialNumberKnown());
    // Asked again on its schedule: a garbled reply is a failed query.
    QVERIFY(run.commands.count(QLatin1Char('Y')) >= 2);
}

void tst_AcquisitionCycle::restartsASilentReceiver_data()
{
    QTest::addColumn<int>("startsMissed"); // the first 'S' commands it misses, from its first
    QTest::addColumn<int>("missFrom"); // 0: the set-up's 'S'; 1: the one after the query
    QTest::newRow("misses the first S") << 1 << 0;
    QTest::newRow("misses the S after the query") << 1 << 1;
    QTest::newRow("misses the first S and its first retry") << 2 << 0;
}

void tst_AcquisitionCycle::restartsASilentReceiver()
{
    QFETCH(int, startsMissed);
    QFETCH(int, missFrom);
    Run run(false);
    run.receiver.startsToMiss = missFrom == 0 ? startsMissed : 0;
    run.cycle.portOpened();
    run.tell('S');
    run.cycle.started(run.now);
    if (missFrom == 1) {
        // Until the query's end.
        while (!run.commands.endsWith(QLatin1String("PY")))
            run.step();
        run.receiver.startsToMiss = startsMissed;
        while (!run.commands.endsWith(QLatin1String("PYS")))
            run.step();
    }
    const qint64 missedAt = run.commandTimes.last();
    const int from = run.outputs.size();
    run.runFor(8000);

    // 'S' again after a second of silence, then after two: each retry said once, by its number.
    QVector<qint64> retries;
    qint64 streamingAgainAt = -1;
    for (int i = from; i < run.outputs.size(); ++i) {
        const qint64 at = qint64(i) * CycleMs; // the run began at 0
        if (run.outputs[i].observed.restartRetry > 0) {
            QCOMPARE(run.outputs[i].commands.receiver.command, ReceiverExchange::Command::Restart);
            QCOMPARE(run.outputs[i].observed.restartRetry, retries.size() + 1);
            retries << at - missedAt;
        }
        if (streamingAgainAt < 0 && run.outputs[i].observed.frameAccepted)
            streamingAgainAt = at - missedAt;
    }
    QCOMPARE(retries.size(), startsMissed);
    QCOMPARE(retries[0], StreamRestart::FirstWaitMs);
    if (startsMissed > 1)
        QCOMPARE(retries[1] - retries[0], StreamRestart::waitBefore(1));
    QVERIFY2(streamingAgainAt >= 0 && streamingAgainAt <= retries.last() + CycleMs,
        qPrintable(QString::number(streamingAgainAt)));
    if (startsMissed == 1)
        QVERIFY(streamingAgainAt < 2000);
    // Streaming again, the number asked and nothing more sent.
    QVERIFY(run.cycle.serialNumberKnown());
}

void tst_AcquisitionCycle::noRestartInAnExchange()
{
    // A receiver that never answers the query and is slow to resume: nothing goes out during
    // the settling wait and the reply window, nor during the stop handshake.
    Run run;
    run.receiver.replyDelayMs = -1;
    run.runFor(20);
    run.receiver.startsToMiss = 1000;
    run.runFor(12000);
    QVERIFY(run.commands.startsWith(QLatin1String("SPYS")));
    for (const auto &out : qAsConst(run.outputs)) {
        if (out.observed.restartRetry > 0)
            QCOMPARE(out.commands.receiver.command, ReceiverExchange::Command::Restart);
    }
    // Retries at 1, 2, 4 and 8 s of silence after the query's 'S', none after the longest.
    QCOMPARE(StreamRestart::waitBefore(0), qint64(1000));
    QCOMPARE(StreamRestart::waitBefore(2), qint64(4000));
    QCOMPARE(StreamRestart::waitBefore(10), StreamRestart::LongestWaitMs);

    run.commands.clear();
    run.apply(run.cycle.stopAndDrain(run.now));
    run.runFor(20000);
    QCOMPARE(run.commands.count(QLatin1Char('S')), 0);
}

void tst_AcquisitionCycle::closedPortRepeatsTheLastFrame()
{
    Run run;
    run.receiver.replyDelayMs = -1;
    run.runFor(100); // into the settling wait of the first query
    QCOMPARE(run.cycle.exchangePhase(), ReceiverExchange::Phase::Settling);
    run.cycle.portClosed();
    QCOMPARE(run.cycle.exchangePhase(), ReceiverExchange::Phase::Idle);
    const QByteArray last(run.cycle.lastFrame().data(), receiver::FrameSize);
    const int from = run.records.size();
    run.commands.clear();
    // Whatever a read would hand in, a closed port's cycle takes nothing and asks nothing.
    for (int i = 0; i < 400; ++i)
        run.step(frameNo(999));
    QCOMPARE(run.commands, QString());
    QCOMPARE(QByteArray(run.cycle.lastFrame().data(), receiver::FrameSize), last);
    QCOMPARE(run.cycle.serialNumberAttempts(), AcquisitionCycle::SerialNumberAttempts - 1);
    for (int i = from; i < run.records.size(); ++i)
        QCOMPARE(run.records[i].timestamp, Epoch + CycleMs * i);
    for (const auto &out : qAsConst(run.outputs).mid(from))
        QVERIFY(!out.commands.checkPortName && out.observed.flow == DataFlowWatch::Change::None);
}

void tst_AcquisitionCycle::stopHandshake()
{
    Run run;
    run.runFor(1000);
    run.commands.clear();
    const auto first = run.cycle.stopAndDrain(run.now);
    QCOMPARE(first.command, ReceiverExchange::Command::StopPass);
    QCOMPARE(ReceiverExchange::byteOf(first.command), 'P');
    run.apply(first);
    int cycles = 0;
    bool stopped = false;
    while (!stopped && cycles < 1000) {
        stopped = run.step().observed.stopped;
        ++cycles;
    }
    QVERIFY(stopped);
    QCOMPARE(run.commands, QString("P"));
    // The first cycle runs at the time of the 'P'.
    QCOMPARE(qint64(cycles - 1) * CycleMs, ReceiverExchange::StopQuietAfterMs);
    // No query starts while stopping, even for a serial number still unknown.
    AcquisitionCycle unknown;
    unknown.portOpened();
    unknown.stopAndDrain(0);
    receiverbytes::ReadStream stream;
    QVERIFY(!unknown.step(stream.next(frameNo(1)), Epoch, 5).observed.queryStarted);
}

void tst_AcquisitionCycle::receiverErrorRecord()
{
    Run run;
    run.step(frameNo(77));
    const plateCalibratedData_t error = run.cycle.markReceiverError();
    QCOMPARE(error.statusCode, 155.0f);
    QCOMPARE(frameNumberOf(error), 77.0f);
    QCOMPARE(error.auxCode, 9.0f);
    QCOMPARE(error.timestamp, run.records.last().timestamp);
}

void tst_AcquisitionCycle::gameStatusRule_data()
{
    using Mode = AcquisitionCycle::Mode;
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<float>("request"); // the status datagram's second field
    QTest::addColumn<Mode>("after");

    // A request for acquisition while acquiring changes nothing; nor does anything else.
    QTest::newRow("acquiring, 2.0") << Mode::AcquireData << 2.0f << Mode::AcquireData;
    QTest::newRow("acquiring, 0.0") << Mode::AcquireData << 0.0f << Mode::AcquireData;
    QTest::newRow("acquiring, NaN") << Mode::AcquireData << float(qQNaN()) << Mode::AcquireData;
    // The receiver-error mode is left alone, whatever the request.
    QTest::newRow("receiver error, 2.0") << Mode::ReceiverError << 2.0f << Mode::ReceiverError;
    QTest::newRow("receiver error, 0.0") << Mode::ReceiverError << 0.0f << Mode::ReceiverError;
}

void tst_AcquisitionCycle::gameStatusRule()
{
    QFETCH(AcquisitionCycle::Mode, mode);
    QFETCH(float, request);
    QFETCH(AcquisitionCycle::Mode, after);

    AcquisitionCycle cycle;
    cycle.setMode(mode);
    // The mode never changes, so the worker never has one to apply.
    QVERIFY(!cycle.applyGameStatus({ 6.0f, request, 0.0f, 0.0f, 0.0f, 3.0f }));
    QCOMPARE(cycle.mode(), after);
}

QTEST_GUILESS_MAIN(tst_AcquisitionCycle)
#include "tst_acquisitioncycle.moc"
