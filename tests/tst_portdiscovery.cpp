#include "commandline.h"
#include "portdiscovery.h"

#include <QLockFile>
#include <QtTest>

namespace {

PortDescription port(
    const QString &name, int vendor, int product, bool busy = false, bool permissionDenied = false)
{
    PortDescription p;
    p.portName = name;
    p.systemLocation = QStringLiteral("/dev/") + name;
    p.hasVendorIdentifier = vendor >= 0;
    p.vendorIdentifier = quint16(qMax(vendor, 0));
    p.hasProductIdentifier = product >= 0;
    p.productIdentifier = quint16(qMax(product, 0));
    p.busy = busy;
    p.permissionDenied = permissionDenied;
    return p;
}

} // namespace

Q_DECLARE_METATYPE(QList<PortDescription>)

class tst_PortDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void chooseReceiver_data();
    void chooseReceiver();
    void describePortsMarksTheChoice();
    void lockFileNames_data();
    void lockFileNames();
    void heldLockMakesThePortBusy();
    void linkIsNamedAsItsTargetToo();
    void describePortsPermissionHint_data();
    void describePortsPermissionHint();
};

void tst_PortDiscovery::chooseReceiver_data()
{
    QTest::addColumn<QList<PortDescription>>("ports");
    QTest::addColumn<QString>("expected"); // empty: no receiver
    QTest::addColumn<bool>("uart");

    QTest::newRow("no ports") << QList<PortDescription>() << QString() << false;
    QTest::newRow("two UART receivers: the later wins") << QList<PortDescription> {
        port("ttyUSB0", 1027, 30634), port("ttyS0", -1, -1), port("ttyUSB1", 1027, 30634)
    } << "ttyUSB1" << true;
    QTest::newRow("UART beats a later 30633")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30634), port("ttyUSB1", 1027, 30633) }
        << "ttyUSB0" << true;
    QTest::newRow("30633 before UART: UART still wins")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30633), port("ttyUSB1", 1027, 30634) }
        << "ttyUSB1" << true;
    QTest::newRow("only 30633, last one wins")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30633), port("ttyUSB3", 1027, 30633) }
        << "ttyUSB3" << false;
    QTest::newRow("missing vendor id")
        << QList<PortDescription> { port("ttyUSB0", -1, 30634) } << QString() << false;
    QTest::newRow("missing product id")
        << QList<PortDescription> { port("ttyUSB0", 1027, -1) } << QString() << false;
    QTest::newRow("other FTDI product ids") << QList<PortDescription> {
        port("ttyUSB0", 1027, 24577), port("ttyUSB1", 1027, 30635), port("ttyUSB2", 1027, 30632)
    } << QString() << false;
    QTest::newRow("right product, other vendor")
        << QList<PortDescription> { port("ttyACM0", 1028, 30634) } << QString() << false;
    QTest::newRow("busy receiver is still the receiver")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30634, true) } << "ttyUSB0" << true;
}

void tst_PortDiscovery::chooseReceiver()
{
    QFETCH(QList<PortDescription>, ports);
    QFETCH(QString, expected);
    QFETCH(bool, uart);

    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(ports);
    if (expected.isEmpty()) {
        QCOMPARE(choice.index, -1);
        return;
    }
    QVERIFY(choice.index >= 0);
    QCOMPARE(ports.at(choice.index).portName, expected);
    QCOMPARE(choice.uartReceiver, uart);
}

void tst_PortDiscovery::describePortsMarksTheChoice()
{
    const QString text = commandline::describePorts({ port("ttyS0", -1, -1),
        port("ttyUSB0", 1027, 30633, true), port("ttyUSB1", 1027, 30634) });
    QVERIFY2(text.contains("* ttyUSB1"), qPrintable(text));
    QVERIFY(text.contains("  ttyUSB0"));
    QVERIFY(text.contains("vendor 0403 (1027), product 77a9 (30633), busy"));
    QVERIFY(text.contains("vendor none, product none, free"));
    QVERIFY(commandline::describePorts({}).contains("No receiver"));
}

void tst_PortDiscovery::describePortsPermissionHint_data()
{
    QTest::addColumn<QList<PortDescription>>("ports");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QString receiverHint = "No permission to open";
    const QString dialout = "sudo usermod -aG dialout \"$USER\"";
    QTest::newRow("all ports open")
        << QList<PortDescription> { port("ttyS0", -1, -1), port("ttyUSB0", 1027, 30634) }
        << QStringList {} << QStringList { "no permission", receiverHint, dialout };
    QTest::newRow("chosen receiver denied")
        << QList<PortDescription> { port("ttyS0", -1, -1),
               port("ttyUSB0", 1027, 30634, false, true) }
        << QStringList { "product 77aa (30634), free, no permission",
               receiverHint + " /dev/ttyUSB0.", "udev rule", "plug it in again", dialout }
        << QStringList { "none, free, no permission" };
    QTest::newRow("busy and denied: both said")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30634, true, true) }
        << QStringList { "busy, no permission", receiverHint + " /dev/ttyUSB0." } << QStringList {};
    QTest::newRow("unchosen receiver variant denied is named too")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30633, false, true),
               port("ttyUSB1", 1027, 30634) }
        << QStringList { receiverHint + " /dev/ttyUSB0.", "* ttyUSB1" }
        << QStringList { "/dev/ttyUSB1" };
    QTest::newRow("two receivers denied")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30633, false, true),
               port("ttyUSB1", 1027, 30634, false, true) }
        << QStringList { receiverHint + " /dev/ttyUSB0, /dev/ttyUSB1." } << QStringList {};
    QTest::newRow("other FTDI device denied: group only")
        << QList<PortDescription> { port("ttyS0", -1, -1, false, true),
               port("ttyUSB0", 1027, 24577, false, true), port("ttyUSB1", 1027, 30634) }
        << QStringList { "none, free, no permission", "product 6001 (24577), free, no permission",
               "marked \"no permission\"", dialout }
        << QStringList { receiverHint, "udev rule" };
}

void tst_PortDiscovery::describePortsPermissionHint()
{
    QFETCH(QList<PortDescription>, ports);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    const QString text = commandline::describePorts(ports);
    for (const QString &part : present)
        QVERIFY2(
            text.contains(part), qPrintable(QString("missing \"%1\" in:\n%2").arg(part, text)));
    for (const QString &part : absent)
        QVERIFY2(
            !text.contains(part), qPrintable(QString("unexpected \"%1\" in:\n%2").arg(part, text)));
}

void tst_PortDiscovery::lockFileNames_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("usb serial") << "/dev/ttyUSB0" << QStringList { "LCK..ttyUSB0" };
    QTest::newRow("pseudo-terminal: Qt's name and the base name")
        << "/dev/pts/3" << QStringList { "LCK..pts_3", "LCK..3" };
    QTest::newRow("by-id link below /dev")
        << "/dev/serial/by-id/usb-plate-if00"
        << QStringList { "LCK..serial_by-id_usb-plate-if00", "LCK..usb-plate-if00" };
    QTest::newRow("outside /dev") << "/srv/rx" << QStringList { "LCK.._srv_rx", "LCK..rx" };
}

void tst_PortDiscovery::lockFileNames()
{
    QFETCH(QString, location);
    QFETCH(QStringList, expected);
    const QStringList names = portdiscovery::lockFileNames(location);
    for (const QString &name : qAsConst(expected))
        QVERIFY2(names.contains(name), qPrintable(names.join(' ')));
}

void tst_PortDiscovery::heldLockMakesThePortBusy()
{
    // A device path that cannot exist here, so only the lock file can make it busy.
    const QString location
        = QStringLiteral("/dev/pts/veltra-test-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(!portdiscovery::isPortBusy(location, false));
    QLockFile lock(QDir::tempPath() + "/LCK..pts_veltra-test-"
        + QString::number(QCoreApplication::applicationPid()));
    QVERIFY(lock.tryLock(0));
    QVERIFY(portdiscovery::isPortBusy(location, false));
    lock.unlock();
    QVERIFY(!portdiscovery::isPortBusy(location, false));
}

void tst_PortDiscovery::linkIsNamedAsItsTargetToo()
{
    // Another program may hold the device itself while we were given a link to it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("receiver"));
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/veltra-target"), link));
    const QStringList names = portdiscovery::lockFileNames(link);
    QVERIFY2(names.contains(QStringLiteral("LCK..pts_veltra-target")), qPrintable(names.join(' ')));
    QVERIFY(names.contains(QStringLiteral("LCK..receiver")));
}

QTEST_APPLESS_MAIN(tst_PortDiscovery)
#include "tst_portdiscovery.moc"
