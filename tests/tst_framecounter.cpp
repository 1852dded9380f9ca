#include "framecounter.h"
#include "receiverbytes.h"

#include <QtTest>

// Counting the receiver's frames and stray bytes across reads.
class tst_FrameCounter : public QObject
{
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
    void resetForgetsACutFrame();
};

using receiverbytes::markedFrame;

Q_DECLARE_METATYPE(QVector<int>)

void tst_FrameCounter::counts_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QVector<int>>("reads"); // the stream cut into reads of these sizes; the
                                             // rest in one last read
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("discarded");

    const QByteArray three = markedFrame(1) + markedFrame(2) + markedFrame(3);
    QTest::newRow("three frames in one read") << three << QVector<int> {} << 3 << 0;
    QTest::newRow("three frames, cut inside each")
        << three << QVector<int> { 10, 40, 1, 41, 30 } << 3 << 0;
    QTest::newRow("a byte at a time") << three << QVector<int>(125, 1) << 3 << 0;
    QTest::newRow("noise and a reply between frames")
        << markedFrame(1) + QByteArray("abc") + receiverbytes::serialReply() + markedFrame(2)
        << QVector<int> { 50 } << 2 << 45;
    QByteArray inside = markedFrame(7);
    inside.replace(10, 4, "ZZVE");
    QTest::newRow("markers inside the payload make no second frame")
        << inside + markedFrame(8) << QVector<int> {} << 2 << 0;
    QByteArray broken = markedFrame(4);
    broken[41] = 'X';
    QTest::newRow("a broken trailer is discarded")
        << broken + markedFrame(5) << QVector<int> { 20 } << 1 << 42;
    QTest::newRow("a frame cut short")
        << markedFrame(1).left(30) + markedFrame(2) << QVector<int> {} << 1 << 30;
    QTest::newRow("bytes after the last frame are not yet discarded")
        << markedFrame(1) + QByteArray("VEab") << QVector<int> {} << 1 << 0;
}

void tst_FrameCounter::counts()
{
    QFETCH(QByteArray, stream);
    QFETCH(QVector<int>, reads);
    FrameCounter counter;
    int frames = 0;
    int discarded = 0;
    int at = 0;
    reads.append(stream.size());
    for (int size : reads) {
        size = qMin(size, stream.size() - at);
        const FrameCounter::Count c = counter.feed(stream.constData() + at, size);
        frames += c.frames;
        discarded += c.bytesDiscarded;
        at += size;
    }
    QCOMPARE(at, stream.size());
    QTEST(frames, "frames");
    QTEST(discarded, "discarded");
}

void tst_FrameCounter::resetForgetsACutFrame()
{
    FrameCounter counter;
    const QByteArray head = markedFrame(1).left(21);
    const QByteArray tail = markedFrame(1).mid(21);
    QCOMPARE(counter.feed(head.constData(), head.size()).frames, 0);
    counter.reset();
    // The old port's half frame and the new port's half would make a frame without the reset.
    QCOMPARE(counter.feed(tail.constData(), tail.size()).frames, 0);
    const QByteArray next = markedFrame(2);
    const FrameCounter::Count c = counter.feed(next.constData(), next.size());
    QCOMPARE(c.frames, 1);
    QCOMPARE(c.bytesDiscarded, 21);
}

QTEST_APPLESS_MAIN(tst_FrameCounter)
#include "tst_framecounter.moc"
