#include "dataflowwatch.h"

#include <QtTest>

// When the acquisition reports that valid frames stopped or came back.
class tst_DataFlowWatch : public QObject
{
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
};

namespace {

// One step: 'S' a start command at ms, 'F' a cycle that accepted a frame, '-' one that did
// not; expect is what the cycle reports ('.' nothing, 'x' stopped, 'o' resumed).
struct Step
{
    char what;
    qint64 ms;
    char expect = '.';
};
using Steps = QVector<Step>;

char code(DataFlowWatch::Change change)
{
    switch (change) {
    case DataFlowWatch::Change::Stopped:
        return 'x';
    case DataFlowWatch::Change::Resumed:
        return 'o';
    case DataFlowWatch::Change::None:
        break;
    }
    return '.';
}

} // namespace

Q_DECLARE_METATYPE(Steps)

void tst_DataFlowWatch::sequences_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<bool>("flowingAtEnd");

    QTest::newRow("frames every cycle")
        << Steps { { 'S', 0 }, { 'F', 5 }, { 'F', 10 }, { '-', 1004 }, { 'F', 1009 } } << true;
    QTest::newRow("never streams: silent one second after the start, reported once") << Steps {
        { 'S', 0 }, { '-', 5 }, { '-', 999 }, { '-', 1000, 'x' }, { '-', 1005 }, { '-', 60000 }
    } << false;
    QTest::newRow("stops mid-stream, resumes") << Steps { { 'S', 0 }, { 'F', 5 }, { 'F', 500 },
        { '-', 1499 }, { '-', 1500, 'x' }, { 'F', 4000, 'o' }, { 'F', 4005 } }
                                               << true;
    // The serial-number exchange stops the receiver and ends with a start command: the
    // second after it is not silence either.
    QTest::newRow("a start command restarts the grace second") << Steps { { 'S', 0 }, { 'F', 5 },
        { 'S', 990 }, { '-', 1900 }, { '-', 1990, 'x' } } << false;
    QTest::newRow("a start command while silent reports nothing") << Steps { { 'S', 0 },
        { '-', 1000, 'x' }, { 'S', 2000 }, { '-', 2005 }, { '-', 3005 }, { 'F', 3010, 'o' } }
                                                                  << true;
}

void tst_DataFlowWatch::sequences()
{
    QFETCH(Steps, steps);
    QFETCH(bool, flowingAtEnd);

    DataFlowWatch watch;
    QVERIFY(watch.isFlowing());
    for (const Step &step : steps) {
        if (step.what == 'S') {
            watch.started(step.ms);
            continue;
        }
        const char got = code(watch.cycle(step.what == 'F', step.ms));
        QVERIFY2(got == step.expect,
            qPrintable(QStringLiteral("at %1 ms: '%2' instead of '%3'")
                           .arg(step.ms)
                           .arg(QLatin1Char(got))
                           .arg(QLatin1Char(step.expect))));
    }
    QCOMPARE(watch.isFlowing(), flowingAtEnd);
}

QTEST_APPLESS_MAIN(tst_DataFlowWatch)
#include "tst_dataflowwatch.moc"
