#include "serialqueryschedule.h"

#include <QtTest>

// The waits between serial-number queries: how long acquisition streams after each failure.
class tst_SerialQuerySchedule : public QObject
{
    Q_OBJECT
private slots:
    void waitAfterFailure_data();
    void waitAfterFailure();
    void dueTimes();
};

void tst_SerialQuerySchedule::waitAfterFailure_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("waitMs");
    QTest::newRow("none yet") << 0 << qint64(0);
    QTest::newRow("first failure") << 1 << qint64(1000);
    QTest::newRow("second") << 2 << qint64(2000);
    QTest::newRow("third") << 3 << qint64(4000);
    QTest::newRow("fifth") << 5 << qint64(16000);
    QTest::newRow("sixth: capped, not 32 s") << 6 << qint64(30000);
    QTest::newRow("twenty-ninth, the last one that leaves an attempt") << 29 << qint64(30000);
    QTest::newRow("far beyond any bound: no overflow") << 100000 << qint64(30000);
}

void tst_SerialQuerySchedule::waitAfterFailure()
{
    QFETCH(int, failures);
    QFETCH(qint64, waitMs);
    QCOMPARE(SerialQuerySchedule::waitAfterFailure(failures), waitMs);
}

void tst_SerialQuerySchedule::dueTimes()
{
    SerialQuerySchedule schedule;
    // The first query runs as soon as a frame has come, whatever the clock says.
    QVERIFY(schedule.isDue(0));
    QCOMPARE(schedule.failures(), 0);

    // Counted from the moment acquisition resumed, not from when the query began.
    schedule.failed(5000);
    QCOMPARE(schedule.failures(), 1);
    QVERIFY(!schedule.isDue(5999));
    QVERIFY(schedule.isDue(6000));

    schedule.failed(7000);
    QVERIFY(!schedule.isDue(8999));
    QVERIFY(schedule.isDue(9000));

    for (int i = 0; i < 10; ++i)
        schedule.failed(100000);
    QCOMPARE(schedule.failures(), 12);
    QVERIFY(!schedule.isDue(129999));
    QVERIFY(schedule.isDue(130000));
}

QTEST_APPLESS_MAIN(tst_SerialQuerySchedule)
#include "tst_serialqueryschedule.moc"
