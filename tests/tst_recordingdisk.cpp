#include "recordingreader.h"
#include "recordingwriter.h"
#include "sessionfixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

using namespace sessionfixture;

// The recording's writer on a disk that fills up: a tmpfs of 64 KiB, mounted for the test.
class tst_RecordingDisk : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskStopsTheRecordingOnly();
};

void tst_RecordingDisk::fullDiskStopsTheRecordingOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    if (::mount("veltra-test", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k")
        != 0)
        QSKIP("a small tmpfs cannot be mounted here (needs root)");
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount { mountPoint };

    const QString path = dir.filePath(QStringLiteral("session.rec"));
    DrivenClock clock;
    RecordRing ring(32 << 20);
    RecordingWriter writer(ring);
    QVERIFY(writer.start(path, recording::Header {}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Recording stopped: cannot write .*"));
    RecordingDevice device(
        std::make_unique<SimulatedDevice>(SimulatedReceiverOptions {}, clock.function()), ring,
        clock.function());
    // Several hundred kilobytes compressed: far more than the disk holds. The session goes on
    // through the failure: every read still returns the receiver's bytes.
    const QVector<Read> reads = runBridgePattern(device, clock, 120000);
    QVERIFY(reads.size() > 20000);
    QTRY_VERIFY_WITH_TIMEOUT(writer.failed(), 30000);
    const QVector<Read> after = runBridgePattern(device, clock, 1000, false);
    QVERIFY(!after.isEmpty());
    writer.stop();
    QVERIFY(!writer.errorString().isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const recording::Contents contents = recording::readRecording(file.readAll());
    QVERIFY(contents.isRecording);
    QVERIFY(!contents.records.empty());
    QVERIFY(bytesOf(reads).startsWith(receiverBytesOf(contents)));
}

QTEST_GUILESS_MAIN(tst_RecordingDisk)
#include "tst_recordingdisk.moc"
