/*
 * Runs StreamProbe against a simulated receiver in model time, so seconds of probing need no
 * waiting. probes() alternates two steps until the probe reports Done: the model produces CycleMs
 * milliseconds of bytes, then the probe gets them and the command it returns goes back to the
 * model. The bytes gathered in pending are the model's one channel to the probe, and its log of
 * commands lets the test judge afterwards what the probe sent. Each data row sets the model's
 * behaviour and the results expected from it.
 */
#include "receiverbytes.h"
#include "streamprobe.h"

#include <QtTest>

// The receiver's part of --diagnose against a modelled receiver, in driven milliseconds.
class tst_StreamProbe : public QObject
{
    Q_OBJECT
public:
    // Public because ModelReceiver, outside the class, uses it; Q_ENUM lets it be a data column
    // without a metatype declaration of its own.
    enum class Reply { Serial, None, Garbled };
    Q_ENUM(Reply)

private slots:
    void probes_data();
    void probes();
};

namespace {

// A receiver at 1000 frames/s behind a driver that hands them over every handoverMs; it
// answers 'Y' as told, and stops on 'P' unless it ignores it.
struct ModelReceiver
{
    tst_StreamProbe::Reply reply = tst_StreamProbe::Reply::Serial;
    bool streamsOnS = true;
    bool ignoresStop = false;
    qint64 handoverMs = 1;

    bool streaming = false;
    QByteArray pending;
    quint8 counter = 0;
    QByteArray commands;

    void tell(const StreamProbe::Command &command)
    {
        // Clearing comes before the command is carried out, so the reply to a 'Y' in the same
        // Command survives it.
        if (command.clearPort)
            pending.clear();
        // A zero byte means there is nothing to send, though the port may still have been cleared;
        // it stays out of the log.
        if (command.command == 0)
            return;
        commands.append(command.command);
        switch (command.command) {
        case 'S':
            streaming = streamsOnS;
            break;
        case 'P':
            // An ignored stop keeps a running stream running but does not start an idle one.
            streaming = streaming && ignoresStop;
            break;
        case 'Y':
            if (reply == tst_StreamProbe::Reply::Serial)
                pending += receiverbytes::serialReply();
            else if (reply == tst_StreamProbe::Reply::Garbled)
                pending += receiverbytes::serialReply("SN:PLATE12x456");
            break;
        default:
            break;
        }
    }

    // What reaches the host in the millisecond ending at ms.
    void tick(qint64 ms)
    {
        // With handoverMs 16 and a start at 1000, nothing arrives until 1008, a multiple of 16;
        // then 16 frames come at once. The average stays one frame per millisecond.
        if (streaming && ms % handoverMs == 0) {
            for (qint64 i = 0; i < handoverMs; ++i)
                pending += receiverbytes::markedFrame(++counter % 100 + 1);
        }
    }
};

} // namespace

void tst_StreamProbe::probes_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("streams");
    QTest::addColumn<bool>("ignoresStop");
    QTest::addColumn<int>("handoverMs");
    QTest::addColumn<bool>("framesSeen");
    QTest::addColumn<bool>("serialKnown");
    QTest::addColumn<bool>("bursting");

    QTest::newRow("answers, streams every millisecond")
        << Reply::Serial << true << false << 1 << true << true << false;
    QTest::newRow("never answers 'Y'")
        << Reply::None << true << false << 1 << true << false << false;
    QTest::newRow("a garbled reply is no serial number")
        << Reply::Garbled << true << false << 1 << true << false << false;
    QTest::newRow("handed over every 16 ms: bursts")
        << Reply::Serial << true << false << 16 << true << true << true;
    QTest::newRow("every 4 ms: no bursts")
        << Reply::Serial << true << false << 4 << true << true << false;
    QTest::newRow("never streams")
        << Reply::Serial << false << false << 1 << false << false << false;
    QTest::newRow("ignores the final 'P'")
        << Reply::Serial << true << true << 1 << true << true << false;
}

void tst_StreamProbe::probes()
{
    QFETCH(Reply, reply);
    QFETCH(bool, streams);
    QFETCH(bool, ignoresStop);
    QFETCH(int, handoverMs);

    ModelReceiver receiver;
    receiver.reply = reply;
    receiver.streamsOnS = streams;
    receiver.ignoresStop = ignoresStop;
    receiver.handoverMs = handoverMs;
    StreamProbe probe;
    qint64 now = 1000;
    receiver.tell(probe.begin(now));
    // A probe that never finishes fails the check after the loop, at 20 modelled seconds, instead
    // of hanging the test.
    const qint64 limit = now + 20000;
    while (probe.phase() != StreamProbe::Phase::Done && now < limit) {
        for (int i = 0; i < StreamProbe::CycleMs; ++i)
            receiver.tick(++now);
        const QByteArray bytes = receiver.pending;
        // Emptied before tell(), which may append a reply that belongs to the next cycle.
        receiver.pending.clear();
        receiver.tell(probe.cycle(bytes.constData(), bytes.size(), now));
    }
    QCOMPARE(probe.phase(), StreamProbe::Phase::Done);
    const StreamProbe::Result &r = probe.result();
    QTEST(r.framesSeen, "framesSeen");
    QTEST(r.serialNumberKnown, "serialKnown");
    QTEST(r.bursting, "bursting");
    QCOMPARE(r.serialNumber, r.serialNumberKnown ? 123456 : 0);
    // It always ends with the receiver told to stop.
    QCOMPARE(receiver.commands.front(), 'S');
    QCOMPARE(receiver.commands.back(), 'P');
    if (!r.framesSeen) {
        QCOMPARE(r.cycles, 0);
        // Asked again to stream while it stays silent, a second after each 'S' at first.
        QCOMPARE(receiver.commands, QByteArray("SSSP"));
        return;
    }
    QVERIFY(r.queries >= 1);
    QVERIFY(receiver.commands.contains('Y'));
    // Measured while it streamed: every frame counted, none lost to a query.
    QVERIFY(r.measuredMs >= StreamProbe::StreamMs);
    QCOMPARE(r.bytesDiscarded, qint64(0));
    // Integer division keeps whole handovers only: 1000 ms at 16 ms gives 62 * 16 = 992 frames.
    // The slack of one handover allows for a measurement that starts or ends between two of them.
    const qint64 expectedFrames = r.measuredMs / handoverMs * handoverMs;
    QVERIFY2(qAbs(r.frames - expectedFrames) <= handoverMs,
        qPrintable(QStringLiteral("%1 frames in %2 ms").arg(r.frames).arg(r.measuredMs)));
    if (handoverMs <= StreamProbe::CycleMs)
        QCOMPARE(r.freshCycles, r.cycles);
    else
        QVERIFY(r.freshCycles < r.cycles / 2);
    if (r.bursting)
        QVERIFY2(r.burstSpacingMs >= 15.0 && r.burstSpacingMs <= 17.0,
            qPrintable(QString::number(r.burstSpacingMs)));
}

QTEST_APPLESS_MAIN(tst_StreamProbe)
#include "tst_streamprobe.moc"
