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

QTEST_APPLESS_MAIN(tst_RecoverySchedule)
#include "tst_recoveryschedule.moc"
