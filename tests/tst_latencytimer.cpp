/*
 * Builds a throwaway tree with its own dev and sys folders and checks what
 * latencytimer::fromSysfs() reads from it. Each row names a layout of the tree, a port below dev,
 * the expected milliseconds and a fragment of the reported source. fromSysfs() in the test class
 * makes the files and links first, then passes both the port path and the sys root, so no real
 * adapter is needed.
 */
#include "latencytimer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Reading an FTDI adapter's latency timer from a sysfs tree, here a fake one.
class tst_LatencyTimer : public QObject
{
    Q_OBJECT
private slots:
    void fromSysfs_data();
    void fromSysfs();
};

namespace {

// Makes the parent folders first, as QFile does not create them. Empty contents count as success:
// write() returns 0, which equals the size, and the empty file exists.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Makes a link at the second path that points to the first. A relative target is resolved from the
// folder holding the link, not from the working directory.
bool link(const QString &target, const QString &at)
{
    QDir().mkpath(QFileInfo(at).path());
    return QFile::link(target, at);
}

} // namespace

void tst_LatencyTimer::fromSysfs_data()
{
    QTest::addColumn<QString>("layout"); // which tree to make
    QTest::addColumn<QString>("port"); // under the fake /dev
    QTest::addColumn<int>("ms"); // -1: none
    QTest::addColumn<QString>("source"); // a fragment of it

    QTest::newRow("the tty's device, default timer")
        << "tty"
        << "ttyUSB0" << 16 << "/class/tty/ttyUSB0/device/latency_timer";
    // The expected source names ttyUSB0, so the link has to be followed before the tty is looked
    // up in sysfs.
    QTest::newRow("through a by-id link") << "tty"
                                          << "serial/by-id/usb-Veltra_Receiver-if00-port0" << 16
                                          << "/class/tty/ttyUSB0/device/latency_timer";
    QTest::newRow("the usb-serial bus only")
        << "bus"
        << "ttyUSB0" << 1 << "/bus/usb-serial/devices/ttyUSB0/latency_timer";
    QTest::newRow("not an FTDI adapter") << "none"
                                         << "ttyUSB0" << -1 << "/dev/ttyUSB0 has no latency_timer";
    // ttyUSB0 does have a timer in this layout, so a value here would have come from the wrong
    // port.
    QTest::newRow("a pseudo-terminal") << "tty"
                                       << "pts/3" << -1 << "/dev/pts/3 has no latency_timer";
    QTest::newRow("an unreadable value") << "garbage"
                                         << "ttyUSB0" << -1 << "holds no number";
}

void tst_LatencyTimer::fromSysfs()
{
    QFETCH(QString, layout);
    QFETCH(QString, port);
    QFETCH(int, ms);
    QFETCH(QString, source);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sys = dir.filePath(QStringLiteral("sys"));
    const QString dev = dir.filePath(QStringLiteral("dev"));
    QVERIFY(writeFile(dev + QStringLiteral("/ttyUSB0"), QByteArray()));
    QVERIFY(writeFile(dev + QStringLiteral("/pts/3"), QByteArray()));
    // Two levels up from dev/serial/by-id is dev itself, so this leads to dev/ttyUSB0.
    QVERIFY(link(QStringLiteral("../../ttyUSB0"),
        dev + QStringLiteral("/serial/by-id/usb-Veltra_Receiver-if00-port0")));
    // As the kernel lays it out: the port device below the USB interface, the tty's device
    // link and the bus's entry pointing at it.
    const QString portDevice
        = sys + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0");
    QVERIFY(QDir().mkpath(portDevice));
    QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/tty/ttyUSB0")));
    // Carries the last part of pts/3 as its name but has no device entry, so a lookup by that part
    // alone finds a folder and still no timer.
    QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/tty/3")));
    // Both layouts take the same path to the timer and differ in its contents only. The layout
    // "none" matches neither branch and leaves the tree without a latency_timer.
    if (layout == QLatin1String("tty") || layout == QLatin1String("garbage")) {
        QVERIFY(writeFile(portDevice + QStringLiteral("/latency_timer"),
            layout == QLatin1String("tty") ? "16\n" : "fast\n"));
        QVERIFY(link(portDevice, sys + QStringLiteral("/class/tty/ttyUSB0/device")));
    } else if (layout == QLatin1String("bus")) {
        QVERIFY(writeFile(portDevice + QStringLiteral("/latency_timer"), "1\n"));
        // No device link is made below class/tty here, which leaves the bus entry as the way to
        // the timer.
        QVERIFY(link(portDevice, sys + QStringLiteral("/bus/usb-serial/devices/ttyUSB0")));
    }

    const latencytimer::Reading reading
        = latencytimer::fromSysfs(dev + QLatin1Char('/') + port, sys);
    // Presence is settled before the value is read, as dereferencing an empty optional is
    // undefined.
    QCOMPARE(reading.ms.has_value(), ms >= 0);
    if (ms >= 0)
        QCOMPARE(*reading.ms, ms);
    // Only a fragment can be compared, because the temporary folder's name differs from run to
    // run.
    QVERIFY2(reading.source.contains(source), qPrintable(reading.source));
}

QTEST_APPLESS_MAIN(tst_LatencyTimer)
#include "tst_latencytimer.moc"
