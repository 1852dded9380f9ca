/*
 * Checks the receiver's activity window against a slow model that rescans a deque for its smallest
 * and largest value after each push. Both sides draw their starting content from the C library's
 * rand(), so a test reseeds with the same number before filling each side, and the two must take
 * equally many draws. The data rows then feed long sample sequences to the real window and the
 * model in lockstep, comparing the flag at each step and the whole content at the end.
 */
#include "receiverprotocol.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>

using namespace receiver;

namespace {

// The activity test as a plain scan, the way it reads: the largest and the smallest value of
// the range (the whole window in mode 0, the newest 50 in any other mode) differ.
struct ReferenceWindow
{
    std::deque<float> samples; // oldest first

    // Drops the oldest before adding the newest, so the size stays what the seed made it; the
    // deque must not be empty.
    void push(float sample)
    {
        samples.pop_front();
        samples.push_back(sample);
    }
    bool isActive(int mode) const
    {
        const auto first = mode == 0 ? samples.begin() : samples.end() - ErrorModeWindowRange;
        const auto [smallest, largest] = std::minmax_element(first, samples.end());
        return *smallest != *largest;
    }
};

// The seed as written out: rand() 300 times, then 2.3 first and 4.3 last.
ReferenceWindow seededReference()
{
    // The first and last slots use up a rand() draw too, although both are overwritten. Skipping
    // those draws would shift the values after them and the start of the next window.
    ReferenceWindow reference;
    for (int i = 0; i < WindowSize; ++i)
        reference.samples.push_back(float(std::rand()));
    reference.samples.front() = 2.3f;
    reference.samples.back() = 4.3f;
    return reference;
}

// Values lie in 0 to values - 1, and the last run is cut to fit count. Neighbouring runs may draw
// the same value and merge, so a stretch can exceed longestRun.
QVector<float> runs(QRandomGenerator &random, int count, int longestRun, quint32 values)
{
    QVector<float> out;
    while (out.size() < count) {
        const float value = float(random.bounded(values));
        const int length = 1 + int(random.bounded(quint32(longestRun)));
        for (int i = 0; i < length && out.size() < count; ++i)
            out << value;
    }
    return out;
}

QVector<float> same(int count, float value)
{
    return QVector<float>(count, value);
}

} // namespace

class tst_ActivityWindow : public QObject
{
    Q_OBJECT
private slots:
    void seedContent();
    void seededFlagsHoldFor299Cycles();
    void matchesReferenceScan_data();
    void matchesReferenceScan();
};

void tst_ActivityWindow::seedContent()
{
    std::srand(7);
    ActivityWindow first;
    ActivityWindow second;
    seedWindow(first);
    seedWindow(second);
    // Back to the start of the sequence, so that the references repeat the draws in the order
    // first, second.
    std::srand(7);
    const ReferenceWindow expectFirst = seededReference();
    const ReferenceWindow expectSecond = seededReference();
    for (int i = 0; i < WindowSize; ++i) {
        // Plain == under QVERIFY is exact, whereas QCOMPARE compares floats fuzzily.
        QVERIFY(first.at(i) == expectFirst.samples[size_t(i)]);
        QVERIFY(second.at(i) == expectSecond.samples[size_t(i)]);
    }
    QCOMPARE(first.at(0), 2.3f);
    QCOMPARE(first.newest(), 4.3f);
    // The second window goes on in the generator's sequence: the two hold different numbers.
    QVERIFY(first.at(1) != second.at(1));
    QVERIFY(isWindowActive(first, 0));
    QVERIFY(isWindowActive(first, 1));
}

void tst_ActivityWindow::seededFlagsHoldFor299Cycles()
{
    ActivityWindow window;
    seedWindow(window);
    for (int cycle = 1; cycle <= 299; ++cycle) {
        pushSample(window, 512.0f);
        QVERIFY2(isWindowActive(window, 0), qPrintable(QString::number(cycle)));
    }
    // After 299 pushes the seed's 4.3 is still there as the oldest sample; this push drops it and
    // leaves 300 times 512.
    pushSample(window, 512.0f);
    QVERIFY(!isWindowActive(window, 0));
}

void tst_ActivityWindow::matchesReferenceScan_data()
{
    QTest::addColumn<bool>("seeded"); // else 300 zeros, as a default-constructed window
    QTest::addColumn<QVector<float>>("samples");

    // The fixed seed makes the rows repeatable. They share one generator, so a new draw between
    // them changes the data of the rows that follow.
    QRandomGenerator random(20261230);
    QVector<float> anyValue;
    for (int i = 0; i < 2000; ++i)
        anyValue << float(random.bounded(65536u));
    QTest::newRow("any 16-bit value") << true << anyValue;
    QTest::newRow("three values, short runs") << true << runs(random, 3000, 4, 3);
    QTest::newRow("runs up to 400 long") << true << runs(random, 6000, 400, 5);
    QTest::newRow("runs up to 70 long, from zeros") << false << runs(random, 3000, 70, 2);

    QVector<float> edges;
    for (int length : { 49, 50, 51, 1, 299, 300, 301, 50, 2, 49, 300 })
        edges += same(length, float(edges.size() % 7));
    QTest::newRow("runs one short of, at and one past each range") << true << edges;
    QTest::newRow("one value from the start") << true << same(700, 3.0f);
    // The lone 1.0 is sample 401: it leaves the newest 50 at step 451 and the whole window at step
    // 701.
    QTest::newRow("zeros onto zeros") << false << same(400, 0.0f) + same(1, 1.0f) + same(320, 0.0f);
    // The seed's newest value pushed again joins its run.
    QTest::newRow("the seed's last value again") << true << same(320, 4.3f);
    QTest::newRow("the seed's first value again") << true << same(320, 2.3f);

    // The two zeros differ in their bits but compare equal, so the window must stay inactive
    // throughout.
    QVector<float> zeros;
    for (int i = 0; i < 700; ++i)
        zeros << (i % 3 == 0 ? -0.0f : 0.0f);
    QTest::newRow("zero and negative zero are one value") << false << zeros;

    const float one = 1.0f;
    const float next = std::nextafter(one, 2.0f);
    // At step 300 the window holds 299 ones and their next larger float, which must count as
    // active; at step 600 only ones are left.
    QVector<float> close = same(299, one) + same(1, next) + same(300, one) + same(1, next);
    QTest::newRow("neighbouring floats differ") << false << close;

    QVector<float> alternating;
    for (int i = 0; i < 600; ++i)
        alternating << float(i % 2 == 0 ? 0 : 65535);
    // The last 0 is sample 599, so modes 1 and 2 go inactive at step 649 and mode 0 at step 899,
    // before the 910 samples end.
    QTest::newRow("alternating extremes") << true << alternating + same(310, 65535.0f);
}

void tst_ActivityWindow::matchesReferenceScan()
{
    QFETCH(bool, seeded);
    QFETCH(QVector<float>, samples);

    ActivityWindow window;
    ReferenceWindow reference;
    if (seeded) {
        std::srand(11);
        seedWindow(window);
        std::srand(11);
        reference = seededReference();
    } else {
        reference.samples.assign(size_t(WindowSize), 0.0f);
    }
    // Step 0 compares the starting content before anything is pushed, hence one step more than
    // there are samples.
    for (int step = 0; step <= samples.size(); ++step) {
        if (step > 0) {
            pushSample(window, samples.at(step - 1));
            reference.push(samples.at(step - 1));
        }
        for (int mode : { 0, 1, 2 }) {
            if (isWindowActive(window, mode) != reference.isActive(mode))
                QFAIL(qPrintable(QStringLiteral("mode %1 after %2 samples: window says %3")
                                     .arg(mode)
                                     .arg(step)
                                     .arg(isWindowActive(window, mode))));
        }
        QVERIFY(window.newest() == reference.samples.back());
    }
    for (int i = 0; i < WindowSize; ++i)
        QVERIFY2(window.at(i) == reference.samples[size_t(i)], qPrintable(QString::number(i)));
}

QTEST_GUILESS_MAIN(tst_ActivityWindow)
#include "tst_activitywindow.moc"
