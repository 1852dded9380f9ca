/*
 * Plays invented frame streams to a BurstWatch and checks when it reports bursts, how often, and
 * with what spacing. A row of streams_data() describes a stream as Stretches; drive() turns them
 * into read() calls on one watch, with the time rising by CycleMs, and gathers the reported
 * changes in an Outcome, which streams() compares with the row's limits. The time is a plain
 * number passed to read(), so ten seconds of stream need no waiting.
 */
#include "burstwatch.h"

#include <QtTest>

// Finding a driver that hands frames over in bursts, from the reads of the 5 ms cycle.
class tst_BurstWatch : public QObject
{
    Q_OBJECT
private slots:
    void streams_data();
    void streams();
    void readsWithoutFramesChangeNothing();
};

namespace {

constexpr qint64 CycleMs = 5;

// A stretch of the stream up to untilMs: the driver hands over framesPerBurst frames every
// periodMs (a 1000 frames/s receiver behind a latency timer of periodMs has periodMs frames
// per burst); no frames at all while framesPerBurst is 0.
struct Stretch
{
    qint64 periodMs;
    int framesPerBurst;
    qint64 untilMs;
};
using Stretches = QVector<Stretch>;

struct Outcome
{
    QVector<qint64> foundAt;
    QVector<qint64> clearedAt;
    double burstSpacingMs = 0.0;
};

// Reads every CycleMs, as the acquisition cycle does, each taking what the bursts delivered
// since the read before.
Outcome drive(const Stretches &stretches)
{
    BurstWatch watch;
    Outcome outcome;
    qint64 t = 0;
    qint64 stretchStart = 0;
    for (const Stretch &s : stretches) {
        // The time runs on from stretch to stretch, so the watch sees one unbroken series of
        // reads.
        for (; t < s.untilMs; t += CycleMs) {
            int frames = 0;
            if (s.framesPerBurst > 0) {
                // Counts the bursts due in the milliseconds since the last read, this one
                // included. With a period of 16, bursts fall at 0, 16, 32 and 48 and show up in
                // the reads at 0, 20, 35 and 50: the gaps seen are 20 or 15 ms, and only their
                // mean comes near 16.
                for (qint64 b = t - CycleMs + 1; b <= t; ++b) {
                    if (b >= stretchStart && (b - stretchStart) % s.periodMs == 0)
                        frames += s.framesPerBurst;
                }
            }
            switch (watch.read(frames, t)) {
            case BurstWatch::Change::Found:
                outcome.foundAt.append(t);
                // Taken at the moment of the find, so what the stream does later cannot alter it.
                outcome.burstSpacingMs = watch.burstSpacingMs();
                break;
            case BurstWatch::Change::Cleared:
                outcome.clearedAt.append(t);
                break;
            case BurstWatch::Change::None:
                break;
            }
        }
        stretchStart = s.untilMs;
    }
    return outcome;
}

} // namespace

Q_DECLARE_METATYPE(Stretches)

void tst_BurstWatch::streams_data()
{
    QTest::addColumn<Stretches>("stretches");
    QTest::addColumn<int>("finds"); // how many times it is found
    QTest::addColumn<qint64>("foundNoEarlierThan");
    QTest::addColumn<qint64>("foundNoLaterThan");
    QTest::addColumn<int>("clears");
    QTest::addColumn<double>("spacingMin");
    QTest::addColumn<double>("spacingMax");

    // The limits follow PersistMs, but the stretch lengths below are fixed. After changing it,
    // check them: the 1500 ms stretch must stay too short for a find, the 3000 ms one long enough.
    const qint64 P = BurstWatch::PersistMs;
    QTest::newRow("1 ms timer: new frames every cycle")
        << Stretches { { 1, 1, 10000 } } << 0 << qint64(0) << qint64(0) << 0 << 0.0 << 0.0;
    QTest::newRow("16 ms timer: found once, once it has persisted")
        << Stretches { { 16, 16, 10000 } } << 1 << P << P + 100 << 0 << 15.0 << 17.0;
    QTest::newRow("8 ms timer: bursts split across reads still count")
        << Stretches { { 8, 8, 10000 } } << 1 << P << P + 100 << 0 << 7.0 << 10.0;
    QTest::newRow("7 ms: closer than the burst spacing")
        << Stretches { { 7, 7, 10000 } } << 0 << qint64(0) << qint64(0) << 0 << 0.0 << 0.0;
    // Gaps of 20 ms are wider than those of the 8 ms row, which is found, so spacing alone must
    // not count as bursting.
    QTest::newRow("a slow receiver: one frame every 20 ms is no burst")
        << Stretches { { 20, 1, 10000 } } << 0 << qint64(0) << qint64(0) << 0 << 0.0 << 0.0;
    QTest::newRow("too short to tell") << Stretches { { 16, 16, P - 100 }, { 1, 1, 10000 } } << 0
                                       << qint64(0) << qint64(0) << 0 << 0.0 << 0.0;
    QTest::newRow("bursts, then the timer at 1 ms after a reopen: cleared once")
        << Stretches { { 16, 16, 5000 }, { 1, 1, 10000 } } << 1 << P << P + 100 << 1 << 15.0
        << 17.0;
    QTest::newRow("a pause starts the evidence again")
        << Stretches { { 16, 16, 1500 }, { 1, 0, 2500 }, { 16, 16, 10000 } } << 1 << 2500 + P
        << 2500 + P + 100 << 0 << 15.0 << 17.0;
    // Neither the silence nor the bursts after it may report anything: still one find, no
    // clearing.
    QTest::newRow("a long pause while bursting is no clearing")
        << Stretches { { 16, 16, 3000 }, { 1, 0, 8000 }, { 16, 16, 12000 } } << 1 << P << P + 100
        << 0 << 15.0 << 17.0;
}

void tst_BurstWatch::streams()
{
    QFETCH(Stretches, stretches);
    QFETCH(int, finds);
    QFETCH(int, clears);
    const Outcome outcome = drive(stretches);
    // A wrong count ends the test here, so first() below is not called on an empty list.
    QCOMPARE(outcome.foundAt.size(), finds);
    QCOMPARE(outcome.clearedAt.size(), clears);
    if (finds > 0) {
        QFETCH(qint64, foundNoEarlierThan);
        QFETCH(qint64, foundNoLaterThan);
        QFETCH(double, spacingMin);
        QFETCH(double, spacingMax);
        QVERIFY2(outcome.foundAt.first() >= foundNoEarlierThan
                && outcome.foundAt.first() <= foundNoLaterThan,
            qPrintable(QString::number(outcome.foundAt.first())));
        QVERIFY2(outcome.burstSpacingMs >= spacingMin && outcome.burstSpacingMs <= spacingMax,
            qPrintable(QString::number(outcome.burstSpacingMs)));
    }
    if (clears > 0)
        QVERIFY(outcome.clearedAt.first() > outcome.foundAt.first() + BurstWatch::PersistMs);
}

void tst_BurstWatch::readsWithoutFramesChangeNothing()
{
    BurstWatch watch;
    // One read with frames has no second one to measure a gap to, so the mean must stay 0.
    QCOMPARE(watch.read(16, 0), BurstWatch::Change::None);
    for (qint64 t = 5; t < 10000; t += 5)
        QCOMPARE(watch.read(0, t), BurstWatch::Change::None);
    QVERIFY(!watch.isBursting());
    QCOMPARE(watch.meanSpacingMs(), 0.0);
}

QTEST_APPLESS_MAIN(tst_BurstWatch)
#include "tst_burstwatch.moc"
