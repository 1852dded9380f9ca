#include "serialdevice.h"

#include <QElapsedTimer>
#include <QtTest>

// The Win32 serial device against a receiver: the receiver simulator on a pseudo-terminal
// that Wine maps to the COM port named by VELTRA_TEST_RECEIVER_PORT (the Windows CI stage
// sets it up), pulled 1 s after it starts streaming and plugged in again 1 s later.
//
// Not testable here: a busy port (Wine opens a COM port twice) and a USB adapter's removal.
class tst_SerialDeviceWin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void notOpen();
    void missingPort();
    void serialReply();
    void idleIsNotLost();
    void streams();
    void lossIsReported();
    void reopensAfterReplug();

private:
    QString port;
    SerialDevice device;
};

namespace {

constexpr int OpenBoundMs = 10000;
constexpr int ReplyBoundMs = 1000;
// The simulator pulls the cable 1 s after streaming starts; the loss must be reported in
// well under that again.
constexpr int LossBoundMs = 3000;
constexpr int PollMs = 5;
constexpr int FrameSize = 42;

// Reads what arrives until want bytes are in or boundMs have passed; the device's -1 ends it.
QByteArray readUntil(SerialDevice &device, int want, int boundMs)
{
    QByteArray bytes;
    char chunk[4096];
    QElapsedTimer clock;
    clock.start();
    while (bytes.size() < want && clock.elapsed() < boundMs) {
        const qint64 got = device.read(chunk, sizeof chunk);
        if (got < 0)
            break;
        bytes.append(chunk, int(got));
        if (got == 0)
            QTest::qWait(PollMs);
    }
    return bytes;
}

int validFrames(const QByteArray &bytes)
{
    int frames = 0;
    for (int i = bytes.indexOf("VE"); i >= 0 && i + FrameSize <= bytes.size();
         i = bytes.indexOf("VE", i + 1)) {
        if (bytes.at(i + 40) == 'Z' && bytes.at(i + 41) == 'Z')
            ++frames;
    }
    return frames;
}

// Opens the port once it is there (the simulator may be between a pull and a replug); every
// failure on the way must be the plain absence of the device.
bool openWhenThere(SerialDevice &device, const QString &port)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < OpenBoundMs) {
        if (device.open(port))
            return true;
        if (device.error() != SerialError::NotFound) {
            qWarning().noquote() << "open failed:" << device.errorString();
            return false;
        }
        QTest::qWait(20);
    }
    return false;
}

} // namespace

void tst_SerialDeviceWin::initTestCase()
{
    port = qEnvironmentVariable("VELTRA_TEST_RECEIVER_PORT");
    if (port.isEmpty())
        QSKIP("VELTRA_TEST_RECEIVER_PORT names no COM port with a simulated receiver behind it");
}

void tst_SerialDeviceWin::notOpen()
{
    SerialDevice closed;
    char byte = 0;
    QVERIFY(!closed.isOpen());
    QCOMPARE(closed.read(&byte, 1), qint64(-1));
    QVERIFY(!closed.write("S", 1));
    closed.close();
    QVERIFY(!closed.nameLeadsElsewhere());
}

void tst_SerialDeviceWin::missingPort()
{
    SerialDevice missing;
    QVERIFY(!missing.open(QStringLiteral("COM199")));
    QCOMPARE(missing.error(), SerialError::NotFound);
    QVERIFY(!missing.errorString().isEmpty());
    QVERIFY(!missing.isOpen());
}

void tst_SerialDeviceWin::serialReply()
{
    QVERIFY(openWhenThere(device, port));
    QCOMPARE(device.portName(), port);
    device.clear();
    // A one-byte write counts as written even where the driver reports 0 bytes (Wine).
    QVERIFY(device.write("Y", 1));
    const QByteArray reply = readUntil(device, FrameSize, ReplyBoundMs);
    QCOMPARE(reply.size(), FrameSize);
    QCOMPARE(reply.left(2), QByteArray("F4"));
    QCOMPARE(reply.mid(12, 6), QByteArray("123456"));
}

void tst_SerialDeviceWin::idleIsNotLost()
{
    // An idle receiver reads as nothing, again and again, and is not taken for a lost one.
    QVERIFY(device.isOpen());
    char chunk[64];
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(device.read(chunk, sizeof chunk), qint64(0));
        QTest::qWait(PollMs);
    }
    QCOMPARE(device.error(), SerialError::None);
}

void tst_SerialDeviceWin::streams()
{
    QVERIFY(device.write("S", 1));
    const QByteArray bytes = readUntil(device, 20 * FrameSize, ReplyBoundMs);
    QVERIFY2(validFrames(bytes) >= 10, qPrintable(QStringLiteral("%1 bytes").arg(bytes.size())));
}

void tst_SerialDeviceWin::lossIsReported()
{
    // The simulator pulls the cable while it streams: reads take frames until then, and then
    // report the loss, without a write to provoke it.
    char chunk[4096];
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceData;
    sinceData.start();
    qint64 got = 0;
    while (clock.elapsed() < OpenBoundMs) {
        got = device.read(chunk, sizeof chunk);
        if (got < 0)
            break;
        if (got > 0)
            sinceData.restart();
        else if (sinceData.elapsed() > LossBoundMs)
            break;
        QTest::qWait(PollMs);
    }
    QCOMPARE(got, qint64(-1));
    QCOMPARE(device.error(), SerialError::Lost);
    qInfo() << "loss reported" << sinceData.elapsed() << "ms after the last data";
    // The lost device stays open until its owner closes it; it takes nothing any more.
    QVERIFY(device.isOpen());
    QCOMPARE(device.read(chunk, sizeof chunk), qint64(-1));
    QVERIFY(!device.write("S", 1));
    device.close();
    QVERIFY(!device.isOpen());
}

void tst_SerialDeviceWin::reopensAfterReplug()
{
    // The same name reaches the new device once it is plugged in again.
    QVERIFY(openWhenThere(device, port));
    QCOMPARE(device.error(), SerialError::None);
    QVERIFY(device.write("S", 1));
    QVERIFY(validFrames(readUntil(device, 20 * FrameSize, ReplyBoundMs)) >= 10);
    QVERIFY(device.write("P", 1));
    device.close();
}

QTEST_GUILESS_MAIN(tst_SerialDeviceWin)
#include "tst_serialdevice_win.moc"
