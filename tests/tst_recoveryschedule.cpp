#include "recoveryschedule.h"

#include <QtTest>

// When the recovery lists the ports and hands a port over, driven in milliseconds.
class tst_RecoverySchedule : public QObject
{
    Q_OBJECT
private slots:
    void listing_data();
    void listing();
    void handoverIsSpaced();
    void startedAgainForgetsTheLastLoss();
    void goneDeviceIsPolledOften_data();
    void goneDeviceIsPolledOften();
};

using Steps = QList<QList<qint64>>;
Q_DECLARE_METATYPE(Steps)

void tst_RecoverySchedule::listing_data()
{
    // Each step: {time, what} with what 0: a look (listed when due, at the given cost in the
    // third field), 1: a device folder changed. Expected: the times of the looks that listed.
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QList<qint64>>("listedAt");

    Steps cheapLooks;
    for (qint64 t = 0; t <= 500; t += 100)
        cheapLooks << QList<qint64> { t, 0, 1 };
    QTest::newRow("a cheap listing: every look")
        << cheapLooks << QList<qint64> { 0, 100, 200, 300, 400, 500 };

    // 22 ms a listing (the system's list on a desktop): spaced to 8 x 22 = 176 ms, so the
    // looks at 200, 400, ... list.
    Steps costlyLooks;
    for (qint64 t = 0; t <= 800; t += 100)
        costlyLooks << QList<qint64> { t, 0, 22 };
    QTest::newRow("a costly listing: spaced")
        << costlyLooks << QList<qint64> { 0, 200, 400, 600, 800 };

    // A device node appears at 250: every look lists for a second, then spacing again.
    Steps afterChange;
    for (qint64 t = 0; t <= 1600; t += 100) {
        if (t == 300)
            afterChange << QList<qint64> { 250, 1, 0 };
        afterChange << QList<qint64> { t, 0, 22 };
    }
    QTest::newRow("a device folder changed") << afterChange
                                             << QList<qint64> { 0, 200, 300, 400, 500, 600, 700,
                                                    800, 900, 1000, 1100, 1200, 1400, 1600 };

    // A listing that costs more than the look period is never run back to back.
    Steps slowLooks;
    for (qint64 t = 0; t <= 1200; t += 100)
        slowLooks << QList<qint64> { t, 0, 60 };
    QTest::newRow("a very slow listing") << slowLooks << QList<qint64> { 0, 500, 1000 };
}

void tst_RecoverySchedule::listing()
{
    QFETCH(Steps, steps);
    QFETCH(QList<qint64>, listedAt);
    RecoverySchedule schedule;
    schedule.started();
    QList<qint64> listed;
    for (const QList<qint64> &step : qAsConst(steps)) {
        const qint64 now = step.at(0);
        if (step.at(1) == 1) {
            schedule.devicesChanged(now);
        } else if (schedule.listingDue(now)) {
            listed << now;
            schedule.listed(now, step.at(2));
        }
    }
    QCOMPARE(listed, listedAt);
}

void tst_RecoverySchedule::handoverIsSpaced()
{
    RecoverySchedule schedule;
    schedule.started();
    QVERIFY(schedule.handoverDue(40));
    schedule.handedOver(40);
    // Its open failed: the port stays listed and free, but is not handed over each look.
    QVERIFY(!schedule.handoverDue(140));
    QVERIFY(!schedule.handoverDue(40 + RecoverySchedule::HandoverSpacingMs - 1));
    QVERIFY(schedule.handoverDue(40 + RecoverySchedule::HandoverSpacingMs));
}

void tst_RecoverySchedule::startedAgainForgetsTheLastLoss()
{
    RecoverySchedule schedule;
    schedule.started();
    schedule.listed(100, 50);
    schedule.handedOver(100);
    QVERIFY(!schedule.listingDue(200));
    // The receiver came back, was opened, and is lost again at 200.
    schedule.started();
    QVERIFY(schedule.listingDue(200));
    QVERIFY(schedule.handoverDue(200));
}

void tst_RecoverySchedule::goneDeviceIsPolledOften_data()
{
    // Each step: {time, what} with what 0: a look (handed over when due, then the open's
    // answer in the third field: 1 no device, 0 another failure), 1: a listing left the
    // port out. Expected: the times of the handovers.
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QList<qint64>>("handedOverAt");

    Steps gone;
    for (qint64 t = 0; t <= 400; t += 100)
        gone << QList<qint64> { t, 0, 1 };
    QTest::newRow("no device behind the name: every look")
        << gone << QList<qint64> { 0, 100, 200, 300, 400 };

    // The timer fires a little early now and then: still every look.
    QTest::newRow("looks a little early")
        << Steps { { 0, 0, 1 }, { 95, 0, 1 }, { 192, 0, 1 } } << QList<qint64> { 0, 95, 192 };

    Steps refused;
    for (qint64 t = 0; t <= 1200; t += 100)
        refused << QList<qint64> { t, 0, 0 };
    QTest::newRow("the device refuses: once a second") << refused << QList<qint64> { 0, 1000 };

    // Gone at 0 and 100, then the listing leaves the port out: a second's spacing again.
    Steps unlisted { { 0, 0, 1 }, { 100, 0, 1 }, { 150, 1, 0 } };
    for (qint64 t = 200; t <= 1200; t += 100)
        unlisted << QList<qint64> { t, 0, 0 };
    QTest::newRow("left out of the listing") << unlisted << QList<qint64> { 0, 100, 1100 };
}

void tst_RecoverySchedule::goneDeviceIsPolledOften()
{
    QFETCH(Steps, steps);
    QFETCH(QList<qint64>, handedOverAt);
    RecoverySchedule schedule;
    schedule.started();
    QVERIFY(!schedule.pollDue(0)); // nothing known gone yet
    QList<qint64> handed;
    for (const QList<qint64> &step : qAsConst(steps)) {
        const qint64 now = step.at(0);
        if (step.at(1) == 1) {
            schedule.deviceGone(false);
        } else if (schedule.handoverDue(now)) {
            handed << now;
            schedule.handedOver(now);
            schedule.deviceGone(step.at(2) == 1);
        }
        QCOMPARE(schedule.pollDue(now + RecoverySchedule::GonePollMs),
            step.at(1) == 0 && step.at(2) == 1 && handed.contains(now));
    }
    QCOMPARE(handed, handedOverAt);
    // A new loss forgets the gone device: the listing decides first.
    schedule.started();
    QVERIFY(!schedule.pollDue(5000));
}

QTEST_APPLESS_MAIN(tst_RecoverySchedule)
#include "tst_recoveryschedule.moc"
