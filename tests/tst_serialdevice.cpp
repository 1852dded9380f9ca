#include "ptypair.h"
#include "serialdevice.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// What the device has received within timeoutMs, in as many reads as it takes.
QByteArray readFor(SerialDevice &device, int count, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    char chunk[64];
    while (got.size() < count && clock.elapsed() < timeoutMs) {
        const qint64 n = device.read(chunk, qMin<qint64>(sizeof chunk, count - got.size()));
        if (n < 0)
            break;
        got.append(chunk, int(n));
        if (n == 0)
            QThread::msleep(1);
    }
    return got;
}

} // namespace

// The serial device on a real pseudo-terminal: what it reads and writes, how it tells a lost
// device and a failed open, and whether its name still leads to it.
class tst_SerialDevice : public QObject
{
    Q_OBJECT
private slots:
    void readsAndWritesWithoutWaiting();
    void clearDiscardsWhatWaits();
    void oneReadTakesWhatHasArrived();
    void hangUpIsALoss();
    void openFailure_data();
    void openFailure();
    void nameLeadsElsewhere();
};

void tst_SerialDevice::readsAndWritesWithoutWaiting()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialDevice device;
    QVERIFY(!device.isOpen());
    char byte = 0;
    QCOMPARE(device.read(&byte, 1), qint64(-1));
    QVERIFY(!device.write("S", 1));

    QVERIFY(device.open(pty.slavePath()));
    QVERIFY(device.isOpen());
    QCOMPARE(device.portName(), pty.slavePath());
    QCOMPARE(device.error(), SerialError::None);
    // A pseudo-terminal has no latency timer.
    QVERIFY(!device.lowLatency());

    // Nothing has come: no wait, no error.
    QCOMPARE(device.read(&byte, 1), qint64(0));
    QCOMPARE(device.error(), SerialError::None);

    QVERIFY(device.write("PY", 2));
    QCOMPARE(pty.readAtLeast(2, 2000), QByteArray("PY"));

    const QByteArray sent = QByteArray(300, 'x') + "end";
    QVERIFY(pty.write(sent));
    QCOMPARE(readFor(device, sent.size(), 2000), sent);
    // At most what was asked for, the rest left for the next read.
    QVERIFY(pty.write("abcdef"));
    QCOMPARE(readFor(device, 1, 2000), QByteArray("a"));
    QCOMPARE(readFor(device, 5, 2000), QByteArray("bcdef"));

    device.close();
    QVERIFY(!device.isOpen());
    QCOMPARE(device.read(&byte, 1), qint64(-1));
    device.close();
}

void tst_SerialDevice::clearDiscardsWhatWaits()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialDevice device;
    QVERIFY(device.open(pty.slavePath()));
    QVERIFY(pty.write("stale bytes"));
    // The terminal hands written bytes on asynchronously; give it the time it takes.
    QThread::msleep(50);
    device.clear();
    QVERIFY(pty.write("new"));
    QCOMPARE(readFor(device, 3, 2000), QByteArray("new"));
}

void tst_SerialDevice::oneReadTakesWhatHasArrived()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    // Opened before the device takes the terminal for exclusive use.
    const int queue = ::open(qPrintable(pty.slavePath()), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(queue >= 0);
    auto closeQueue = qScopeGuard([queue] { ::close(queue); });
    SerialDevice device;
    QVERIFY(device.open(pty.slavePath()));
    // As much as the line discipline holds unread: many cycles' worth, taken in one read.
    const QByteArray backlog(4000, 'f');
    QVERIFY(pty.write(backlog));
    int queued = 0;
    QTRY_VERIFY(::ioctl(queue, FIONREAD, &queued) == 0 && queued == backlog.size());
    QByteArray got(8192, '\0');
    QCOMPARE(device.read(got.data(), got.size()), qint64(backlog.size()));
    QCOMPARE(device.read(got.data(), got.size()), qint64(0));
}

void tst_SerialDevice::hangUpIsALoss()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialDevice device;
    QVERIFY(device.open(pty.slavePath()));
    QVERIFY(pty.write("last"));
    QCOMPARE(readFor(device, 4, 2000), QByteArray("last"));
    pty.closeMaster();

    char chunk[16];
    QTRY_COMPARE(device.read(chunk, sizeof chunk), qint64(-1));
    QCOMPARE(device.error(), SerialError::Lost);
    QVERIFY(!device.errorString().isEmpty());
    // Lost, it stays open until its owner closes it, and answers every call the same way.
    QVERIFY(device.isOpen());
    QCOMPARE(device.read(chunk, sizeof chunk), qint64(-1));
    QVERIFY(!device.write("P", 1));
    QCOMPARE(device.error(), SerialError::Lost);
    device.close();
    QVERIFY(!device.isOpen());
}

void tst_SerialDevice::openFailure_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("error");
    QTest::newRow("no such device") << "missing" << int(SerialError::NotFound);
    QTest::newRow("a link that leads nowhere") << "dangling" << int(SerialError::NotFound);
    QTest::newRow("open in another program") << "held" << int(SerialError::InUse);
    QTest::newRow("no rights to it") << "noRights" << int(SerialError::Permission);
}

void tst_SerialDevice::openFailure()
{
    QFETCH(QString, how);
    QFETCH(int, error);

    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("ttyUSB0"));
    SerialDevice holder;
    if (how == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), path));
    } else if (how == QLatin1String("held")) {
        path = pty.slavePath();
        QVERIFY(holder.open(path));
    } else if (how == QLatin1String("noRights")) {
        if (::geteuid() == 0)
            QSKIP("root may open any device");
        path = pty.slavePath();
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    }

    SerialDevice device;
    QVERIFY(!device.open(path));
    QVERIFY(!device.isOpen());
    QCOMPARE(int(device.error()), error);
    QVERIFY(!device.errorString().isEmpty());
    qInfo("%s: %s", qPrintable(how), qPrintable(device.errorString()));
}

void tst_SerialDevice::nameLeadsElsewhere()
{
    PtyPair first;
    PtyPair second;
    QVERIFY(first.isValid() && second.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A stable name, as a by-id link is.
    const QString link = dir.filePath(QStringLiteral("usb-receiver"));
    QVERIFY(QFile::link(first.slavePath(), link));

    SerialDevice device;
    QVERIFY(!device.nameLeadsElsewhere());
    QVERIFY(device.open(link));
    QVERIFY(!device.nameLeadsElsewhere());

    // Pointed at another device after a replug.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    QVERIFY(device.nameLeadsElsewhere());

    // Leading nowhere is not leading elsewhere: the system cannot tell.
    QVERIFY(QFile::remove(link));
    QVERIFY(!device.nameLeadsElsewhere());

    QVERIFY(QFile::link(first.slavePath(), link));
    QVERIFY(!device.nameLeadsElsewhere());

    // The device's own name.
    SerialDevice direct;
    QVERIFY(direct.open(second.slavePath()));
    QVERIFY(!direct.nameLeadsElsewhere());
}

QTEST_GUILESS_MAIN(tst_SerialDevice)
#include "tst_serialdevice.moc"
