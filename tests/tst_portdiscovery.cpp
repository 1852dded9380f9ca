/*
 * Checks how serial ports are matched, chosen, found busy and described to the user, without any
 * receiver plugged in. Most tests are table driven: a _data slot fills the rows, and the slot it
 * is named after runs once per row and fetches the columns by name, so names and types must match
 * in both. The helpers port() and named() build port lists for the portdiscovery functions and for
 * the text functions in commandline. A few tests work on real lock files and links instead, which
 * ties them to the temporary directory and the running process.
 */
#include "commandline.h"
#include "portdiscovery.h"

#include <QLockFile>
#include <QtTest>

namespace {

// Builds a port with the location /dev/ plus its name; rows that need another form of location
// replace it afterwards. A negative vendor or product means that the port lacks this id:
// port("ttyS0", -1, -1) clears both flags and stores 0 twice, so the flags and not the numbers
// tell whether an id exists.
PortDescription port(
    const QString &name, int vendor, int product, bool busy = false, bool permissionDenied = false)
{
    PortDescription p;
    p.portName = name;
    p.systemLocation = QStringLiteral("/dev/") + name;
    p.hasVendorIdentifier = vendor >= 0;
    // The clamp keeps -1 from wrapping: quint16(-1) would be 65535, which looks like a real id.
    p.vendorIdentifier = quint16(qMax(vendor, 0));
    p.hasProductIdentifier = product >= 0;
    p.productIdentifier = quint16(qMax(product, 0));
    p.busy = busy;
    p.permissionDenied = permissionDenied;
    return p;
}

// Works on its own copy of the port and sets the mark that makes chooseReceiver() take it whatever
// its ids are.
PortDescription named(PortDescription p)
{
    p.namedOnCommandLine = true;
    return p;
}

} // namespace

// Column values travel through QVariant, which needs these types declared at global scope before
// they are used in addColumn() or QFETCH.
Q_DECLARE_METATYPE(QList<PortDescription>)
Q_DECLARE_METATYPE(PortDescription)

class tst_PortDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void chooseReceiver_data();
    void chooseReceiver();
    void describePortsMarksTheChoice();
    void namedPortAmong_data();
    void namedPortAmong();
    void describePortsOfANamedPort_data();
    void describePortsOfANamedPort();
    void describePortsNamesTheHolder_data();
    void describePortsNamesTheHolder();
    void findNamedPort_data();
    void findNamedPort();
    void lockFileNames_data();
    void lockFileNames();
    void heldLockMakesThePortBusy();
    void linkIsNamedAsItsTargetToo();
    void parseLockFile_data();
    void parseLockFile();
    void qtLockFileNamesItsHolder();
    void describePortsPermissionHint_data();
    void describePortsPermissionHint();
};

// The rows fix the order of preference: a port named on the command line, then the last one with
// product 30634, then the last with 30633, the two products counting only with vendor 1027.
// Position in the list matters, so reordering the ports of a row can change its result.
void tst_PortDiscovery::chooseReceiver_data()
{
    QTest::addColumn<QList<PortDescription>>("ports");
    QTest::addColumn<QString>("expected"); // empty: no receiver
    // Compared only where a receiver is expected; the test returns before that when there is none.
    QTest::addColumn<bool>("uart");

    QTest::newRow("no ports") << QList<PortDescription>() << QString() << false;
    QTest::newRow("two UART receivers: the later wins") << QList<PortDescription> {
        port("ttyUSB0", 1027, 30634), port("ttyS0", -1, -1), port("ttyUSB1", 1027, 30634)
    } << "ttyUSB1" << true;
    // This row and the next swap the two products: 30634 wins in either place, so the product
    // outranks the position.
    QTest::newRow("UART beats a later 30633")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30634), port("ttyUSB1", 1027, 30633) }
        << "ttyUSB0" << true;
    QTest::newRow("30633 before UART: UART still wins")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30633), port("ttyUSB1", 1027, 30634) }
        << "ttyUSB1" << true;
    QTest::newRow("only 30633, last one wins")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30633), port("ttyUSB3", 1027, 30633) }
        << "ttyUSB3" << false;
    // Here port() stores 0 for the missing id and clears its flag. One fitting id is not enough to
    // make a receiver.
    QTest::newRow("missing vendor id")
        << QList<PortDescription> { port("ttyUSB0", -1, 30634) } << QString() << false;
    QTest::newRow("missing product id")
        << QList<PortDescription> { port("ttyUSB0", 1027, -1) } << QString() << false;
    // 30632 and 30635 lie directly beside the two accepted products, so a comparison that is off
    // by one fails here.
    QTest::newRow("other FTDI product ids") << QList<PortDescription> {
        port("ttyUSB0", 1027, 24577), port("ttyUSB1", 1027, 30635), port("ttyUSB2", 1027, 30632)
    } << QString() << false;
    QTest::newRow("right product, other vendor")
        << QList<PortDescription> { port("ttyACM0", 1028, 30634) } << QString() << false;
    // The busy flag plays no part in the choice, so a held receiver can be shown as held instead
    // of being taken for absent.
    QTest::newRow("busy receiver is still the receiver")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30634, true) } << "ttyUSB0" << true;
    // macOS lists each USB serial device as a dial-in node tty.* and a call-out node cu.*.
    QTest::newRow("macOS: call-out node listed first") << QList<PortDescription> {
        port("cu.usbserial-A1", 1027, 30634), port("tty.usbserial-A1", 1027, 30634)
    } << "cu.usbserial-A1" << true;
    // In this order the rule that the last one wins would already give the right node. It is the
    // row above, with the dial-in node last, that needs a preference for cu.
    QTest::newRow("macOS: call-out node listed last") << QList<PortDescription> {
        port("tty.usbserial-A1", 1027, 30634), port("cu.usbserial-A1", 1027, 30634)
    } << "cu.usbserial-A1" << true;
    // Two rules meet here: the later device B2 beats A1, and within B2 the call-out node at index
    // 2 beats the dial-in node at index 3. The Bluetooth nodes come last but have no ids, so they
    // must not count as a later device.
    QTest::newRow("macOS: two receivers, the later device's call-out node")
        << QList<PortDescription> { port("cu.usbserial-A1", 1027, 30634),
               port("tty.usbserial-A1", 1027, 30634), port("cu.usbserial-B2", 1027, 30634),
               port("tty.usbserial-B2", 1027, 30634), port("cu.Bluetooth-Incoming-Port", -1, -1),
               port("tty.Bluetooth-Incoming-Port", -1, -1) }
        << "cu.usbserial-B2" << true;
    QTest::newRow("macOS: 30633 only, call-out node") << QList<PortDescription> {
        port("tty.usbserial-C3", 1027, 30633), port("cu.usbserial-C3", 1027, 30633)
    } << "cu.usbserial-C3" << false;
    // The preference for cu only ranks nodes against each other; it does not rule out a dial-in
    // node without a partner.
    QTest::newRow("macOS: a dial-in node alone is taken")
        << QList<PortDescription> { port("tty.usbserial-A1", 1027, 30634) } << "tty.usbserial-A1"
        << true;
    // The named port beats a receiver on either side of it. Its uart flag is true although no id
    // says so, because a named port is taken for the UART variant.
    QTest::newRow("named with --port, without ids: the receiver") << QList<PortDescription> {
        port("ttyUSB0", 1027, 30634), named(port("pts/3", -1, -1)), port("ttyUSB1", 1027, 30634)
    } << "pts/3" << true;
    // The same ids without the mark give false for uart, as in the rows with 30633 alone.
    QTest::newRow("named with --port, the other variant's ids: taken as UART")
        << QList<PortDescription> { named(port("ttyUSB0", 1027, 30633)) } << "ttyUSB0" << true;
    QTest::newRow("Windows: COM ports, the later one") << QList<PortDescription> {
        port("COM3", 1027, 30634), port("COM1", -1, -1), port("COM7", 1027, 30634)
    } << "COM7" << true;
}

void tst_PortDiscovery::chooseReceiver()
{
    QFETCH(QList<PortDescription>, ports);
    QFETCH(QString, expected);
    QFETCH(bool, uart);

    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(ports);
    // An index of -1 means no receiver. It must not reach ports.at() below, which needs an index
    // inside the list.
    if (expected.isEmpty()) {
        QCOMPARE(choice.index, -1);
        return;
    }
    QVERIFY(choice.index >= 0);
    QCOMPARE(ports.at(choice.index).portName, expected);
    QCOMPARE(choice.uartReceiver, uart);
}

// Two of the three ports have ids of a receiver, but only ttyUSB1 is the choice and gets the star;
// ttyUSB0 has blanks in its place.
void tst_PortDiscovery::describePortsMarksTheChoice()
{
    const QString text = commandline::describePorts({ port("ttyS0", -1, -1),
        port("ttyUSB0", 1027, 30633, true), port("ttyUSB1", 1027, 30634) });
    QVERIFY2(text.contains("* ttyUSB1"), qPrintable(text));
    QVERIFY(text.contains("  ttyUSB0"));
    // Ids are printed as four hexadecimal digits with the decimal value in brackets: 1027 is 4 *
    // 256 + 3 and so 0403, and 30633 is 77a9.
    QVERIFY(text.contains("vendor 0403 (1027), product 77a9 (30633), busy"));
    QVERIFY(text.contains("vendor none, product none, free"));
    QVERIFY(commandline::describePorts({}).contains("No receiver"));
}

// Each row gives a name as typed, the locations it leads to and the ports the system lists. When a
// listed port has one of these locations, its ids and description are taken over; otherwise the
// port exists without them.
void tst_PortDiscovery::namedPortAmong_data()
{
    QTest::addColumn<QString>("name");
    // For a link this holds the given path and the path it points to, so that either can match a
    // listed port.
    QTest::addColumn<QStringList>("locations");
    QTest::addColumn<QList<PortDescription>>("listed");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("vendor"); // -1: none
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("description");

    // Replaces the Unix location from port() by a Windows device path. The backslashes are doubled
    // by C++ escaping, so COM7 ends up as \\.\COM7.
    auto windowsPort = [](const QString &name, int vendor, int product, const QString &text) {
        PortDescription p = port(name, vendor, product);
        p.systemLocation = QStringLiteral("\\\\.\\") + name;
        p.description = text;
        return p;
    };
    const QList<PortDescription> windows { windowsPort("COM1", -1, -1, "Communications Port"),
        windowsPort("COM7", 1027, 30634, "USB Serial Port (COM7)"),
        windowsPort("COM8", -1, -1, "serial port") };
    QTest::newRow("Windows: listed without ids, stays without ids")
        << "COM8" << QStringList { "\\\\.\\COM8" } << windows << false << true << -1 << -1
        << "\\\\.\\COM8"
        << "serial port";
    // The comparison ignores case here, so com7 finds COM7 and gets its ids, while the resulting
    // port keeps the name as it was typed.
    QTest::newRow("Windows: the receiver listed with its ids keeps them")
        << "com7" << QStringList { "\\\\.\\COM7" } << windows << false << true << 1027 << 30634
        << "\\\\.\\COM7"
        << "USB Serial Port (COM7)";
    // Having a location is enough to exist: the port is built from name and location alone, and
    // nothing is borrowed from the listed ports.
    QTest::newRow("Windows: a DOS device the lists leave out has no ids")
        << "COM20" << QStringList { "\\\\.\\COM20" } << windows << false << true << -1 << -1
        << "\\\\.\\COM20"
        << "";
    QTest::newRow("Windows: no such port")
        << "COM9" << QStringList { "" } << windows << false << false << -1 << -1 << ""
        << "";

    PortDescription usb = port("ttyUSB0", 1027, 30634);
    usb.description = QStringLiteral("FT230X Basic UART");
    const QList<PortDescription> linux { port("ttyS0", -1, -1), usb };
    QTest::newRow("Linux: a pseudo-terminal, which the system does not list")
        << "/dev/pts/3" << QStringList { "/dev/pts/3", "/dev/pts/3" } << linux << true << true << -1
        << -1 << "/dev/pts/3"
        << "";
    QTest::newRow("Linux: the receiver by its path")
        << "/dev/ttyUSB0" << QStringList { "/dev/ttyUSB0", "/dev/ttyUSB0" } << linux << true << true
        << 1027 << 30634 << "/dev/ttyUSB0"
        << "FT230X Basic UART";
    // The link is not in the list, but its target, the second location, is ttyUSB0. The ids 1027
    // and 30634 come from there, and the resulting location is the target's path and not the
    // link's.
    QTest::newRow("Linux: a link to the receiver has the receiver's ids")
        << "/dev/serial/by-id/usb-FTDI-if00"
        << QStringList { "/dev/serial/by-id/usb-FTDI-if00", "/dev/ttyUSB0" } << linux << true
        << true << 1027 << 30634 << "/dev/ttyUSB0"
        << "FT230X Basic UART";
    // With no location at all the result is an empty list, and the expected columns after exists
    // are not looked at.
    QTest::newRow("Linux: a path that does not exist")
        << "/dev/ttyUSB7" << QStringList() << linux << true << false << -1 << -1 << ""
        << "";
}

// Passes the result of namedPortAmong() on to chooseReceiver(), which shows that the mark set by
// the first is the one the second obeys.
void tst_PortDiscovery::namedPortAmong()
{
    QFETCH(QString, name);
    QFETCH(QStringList, locations);
    QFETCH(QList<PortDescription>, listed);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, exists);
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(QString, location);
    QFETCH(QString, description);

    const QList<PortDescription> ports = portdiscovery::namedPortAmong(
        name, locations, listed, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    if (!exists) {
        QVERIFY(ports.isEmpty());
        return;
    }
    QCOMPARE(ports.size(), 1);
    const PortDescription &named = ports.first();
    // Named as given: that is what the run opens.
    QCOMPARE(named.portName, name);
    QCOMPARE(named.systemLocation, location);
    QCOMPARE(named.description, description);
    QCOMPARE(named.hasVendorIdentifier, vendor >= 0);
    QCOMPARE(named.hasProductIdentifier, product >= 0);
    // The number means something only when its flag is set. The cast is there because QCOMPARE
    // wants the same type on both sides and the id is 16 bits wide.
    if (vendor >= 0)
        QCOMPARE(int(named.vendorIdentifier), vendor);
    if (product >= 0)
        QCOMPARE(int(named.productIdentifier), product);
    QVERIFY(named.namedOnCommandLine);
    // Whatever its ids, the run takes it for the receiver.
    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(ports);
    QCOMPARE(choice.index, 0);
    QVERIFY(choice.uartReceiver);
}

// The absent fragments matter as much as the present ones: the text must not claim ids, a variant
// or a missing receiver for a port the user picked.
void tst_PortDiscovery::describePortsOfANamedPort_data()
{
    QTest::addColumn<PortDescription>("named");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // 77aa is 30634 in hexadecimal. The port is treated as that receiver but must not be shown
    // with its ids.
    QTest::newRow("without ids: none invented")
        << named(port("COM8", -1, -1))
        << QStringList { "* COM8", "vendor none, product none",
               "* receiver: the port chosen by --port" }
        << QStringList { "0403", "77aa", "1027", "30634", "UART", "No receiver" };
    // chooseReceiver() reports a named port as the UART variant, yet the text must keep to the
    // real product 30633 and say nothing of variants.
    QTest::newRow("with the receiver's ids: shown as the system gives them")
        << named(port("ttyUSB0", 1027, 30633))
        << QStringList { "* ttyUSB0", "vendor 0403 (1027), product 77a9 (30633)",
               "* receiver: the port chosen by --port" }
        << QStringList { "77aa", "UART", "other variant" };
    // As the chosen port, it gets the hint that gives its path, even without ids, and not the
    // general one about ports marked in the list.
    QTest::newRow("without ids, no permission: the receiver's hint")
        << named(port("ttyACM0", -1, -1, false, true))
        << QStringList { "No permission to open /dev/ttyACM0." } << QStringList { "marked" };
}

void tst_PortDiscovery::describePortsOfANamedPort()
{
    QFETCH(PortDescription, named);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QString text = commandline::describeNamedPort(named.portName, { named });
    // qAsConst keeps the loop from detaching the fetched list, which a range loop over a non-const
    // Qt container can do.
    for (const QString &part : qAsConst(present))
        QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" missing in:\n") + text));
    for (const QString &part : qAsConst(absent))
        QVERIFY2(!text.contains(part), qPrintable(part + QStringLiteral(" found in:\n") + text));
}

void tst_PortDiscovery::describePortsNamesTheHolder_data()
{
    // 0 stands for an unknown holder. The values are wrapped in qint64() because a row's value
    // must have exactly the type of its column.
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pid and program") << qint64(4242) << "minicom"
                                     << "busy (held by minicom pid 4242)";
    QTest::newRow("pid only") << qint64(4242) << ""
                              << "busy (held by pid 4242)";
    // The line break belongs to the expected text: it proves that nothing follows the word,
    // whereas "busy" alone would also match the two longer forms.
    QTest::newRow("nobody named") << qint64(0) << ""
                                  << "busy\n";
}

void tst_PortDiscovery::describePortsNamesTheHolder()
{
    QFETCH(qint64, pid);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    PortDescription held = port("ttyUSB0", 1027, 30634, true);
    held.holderPid = pid;
    held.holderProgram = program;
    const QString text = commandline::describePorts({ held });
    QVERIFY2(text.contains(expected), qPrintable(text));
}

// The expected value is an index into the listed ports, or -1 when none matches. A name may be
// compared with the port's name as well as its location, as the rows with a device path show.
void tst_PortDiscovery::findNamedPort_data()
{
    QTest::addColumn<QList<PortDescription>>("listed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<int>("expected");

    auto windowsPort = [](const QString &name) {
        PortDescription p = port(name, -1, -1);
        p.systemLocation = QStringLiteral("\\\\.\\") + name;
        return p;
    };
    const QList<PortDescription> windows { windowsPort("COM1"), windowsPort("COM3"),
        windowsPort("COM10") };
    QTest::newRow("Windows: COM3 by its name") << windows << "COM3" << false << 1;
    QTest::newRow("Windows: com3 is COM3") << windows << "com3" << false << 1;
    QTest::newRow("Windows: by its device path") << windows << "\\\\.\\COM10" << false << 2;
    QTest::newRow("Windows: COM1 is not COM10") << windows << "COM1" << false << 0;
    QTest::newRow("Windows: unplugged COM4") << windows << "COM4" << false << -1;

    const QList<PortDescription> mac { port("cu.Bluetooth-Incoming-Port", -1, -1),
        port("tty.usbserial-A1", 1027, 30634), port("cu.usbserial-A1", 1027, 30634) };
    QTest::newRow("macOS: call-out node by name") << mac << "cu.usbserial-A1" << true << 2;
    // A name is taken literally: it gives the dial-in node at index 1, although chooseReceiver()
    // would prefer the call-out node at index 2.
    QTest::newRow("macOS: dial-in node by name") << mac << "tty.usbserial-A1" << true << 1;
    // The same search without regard to case would give 2.
    QTest::newRow("macOS: names keep their case") << mac << "CU.usbserial-A1" << true << -1;

    const QList<PortDescription> linux { port("ttyS0", -1, -1), port("ttyUSB0", 1027, 30634) };
    QTest::newRow("Linux: by name") << linux << "ttyUSB0" << true << 1;
    QTest::newRow("Linux: by location") << linux << "/dev/ttyUSB0" << true << 1;
    QTest::newRow("Linux: unplugged") << linux << "ttyUSB1" << true << -1;
    QTest::newRow("empty name") << linux << "" << true << -1;
}

void tst_PortDiscovery::findNamedPort()
{
    QFETCH(QList<PortDescription>, listed);
    QFETCH(QString, name);
    // Whether case counts is passed in and not derived from the platform, so the rules for
    // Windows, macOS and Linux can be tested on any of them.
    QFETCH(bool, caseSensitive);
    QFETCH(int, expected);
    QCOMPARE(portdiscovery::findNamedPort(
                 name, listed, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive),
        expected);
}

// There are two hints to tell apart. A denied port with a receiver's ids is named by its path,
// along with the udev rule; other denied ports get only the group command and a pointer to the
// marks in the list.
void tst_PortDiscovery::describePortsPermissionHint_data()
{
    QTest::addColumn<QList<PortDescription>>("ports");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Kept without a path, so that rows can append the port they expect or rule out the hint for
    // every port at once.
    const QString receiverHint = "No permission to open";
    const QString dialout = "sudo usermod -aG dialout \"$USER\"";
    QTest::newRow("all ports open")
        << QList<PortDescription> { port("ttyS0", -1, -1), port("ttyUSB0", 1027, 30634) }
        << QStringList {} << QStringList { "no permission", receiverHint, dialout };
    // Only the receiver is denied. The absent fragment is how the line of ttyS0 would read if the
    // mark landed there by mistake.
    QTest::newRow("chosen receiver denied")
        << QList<PortDescription> { port("ttyS0", -1, -1),
               port("ttyUSB0", 1027, 30634, false, true) }
        << QStringList { "product 77aa (30634), free, no permission",
               receiverHint + " /dev/ttyUSB0.", "udev rule", "plug it in again", dialout }
        << QStringList { "none, free, no permission" };
    QTest::newRow("busy and denied: both said")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30634, true, true) }
        << QStringList { "busy, no permission", receiverHint + " /dev/ttyUSB0." } << QStringList {};
    // ttyUSB1 is the choice and can be opened, but ttyUSB0 also has a receiver's ids and is
    // denied, so the hint names it.
    QTest::newRow("unchosen receiver variant denied is named too")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30633, false, true),
               port("ttyUSB1", 1027, 30634) }
        << QStringList { receiverHint + " /dev/ttyUSB0.", "* ttyUSB1" }
        << QStringList { "/dev/ttyUSB1" };
    // Both paths go into one sentence, in list order, with a comma between them.
    QTest::newRow("two receivers denied")
        << QList<PortDescription> { port("ttyUSB0", 1027, 30633, false, true),
               port("ttyUSB1", 1027, 30634, false, true) }
        << QStringList { receiverHint + " /dev/ttyUSB0, /dev/ttyUSB1." } << QStringList {};
    // Vendor 1027 alone does not make a receiver: product 24577, 6001 in hexadecimal, is treated
    // like the port without ids.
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
    // The failure messages use arg() with two arguments, which fills both places in one pass, so a
    // per cent sign in the inserted text cannot be taken for a placeholder.
    for (const QString &part : present)
        QVERIFY2(
            text.contains(part), qPrintable(QString("missing \"%1\" in:\n%2").arg(part, text)));
    for (const QString &part : absent)
        QVERIFY2(
            !text.contains(part), qPrintable(QString("unexpected \"%1\" in:\n%2").arg(part, text)));
}

// Programs name the lock of one device in different ways: from the path below /dev with slashes
// turned into underscores, or from the base name alone. For /dev/pts/3 these are LCK..pts_3 and
// LCK..3, and both must be looked for.
void tst_PortDiscovery::lockFileNames_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QStringList>("expected");
    // Directly below /dev the two forms are the same.
    QTest::newRow("usb serial") << "/dev/ttyUSB0" << QStringList { "LCK..ttyUSB0" };
    QTest::newRow("pseudo-terminal: Qt's name and the base name")
        << "/dev/pts/3" << QStringList { "LCK..pts_3", "LCK..3" };
    QTest::newRow("by-id link below /dev")
        << "/dev/serial/by-id/usb-plate-if00"
        << QStringList { "LCK..serial_by-id_usb-plate-if00", "LCK..usb-plate-if00" };
    // Only /dev/ is stripped. Elsewhere the leading slash becomes an underscore too, which gives
    // _srv_rx.
    QTest::newRow("outside /dev") << "/srv/rx" << QStringList { "LCK.._srv_rx", "LCK..rx" };
}

void tst_PortDiscovery::lockFileNames()
{
    QFETCH(QString, location);
    QFETCH(QStringList, expected);
    const QStringList names = portdiscovery::lockFileNames(location);
    // Tests for inclusion and not equality, because further names are allowed, such as those of a
    // link's target.
    for (const QString &name : qAsConst(expected))
        QVERIFY2(names.contains(name), qPrintable(names.join(' ')));
}

void tst_PortDiscovery::heldLockMakesThePortBusy()
{
#ifndef Q_OS_UNIX
    QSKIP("lock files mark held ports on Unix only");
#endif
    // A device path that cannot exist here, so only the lock file can make it busy.
    const QString location
        = QStringLiteral("/dev/pts/veltra-test-%1").arg(QCoreApplication::applicationPid());
    // The baseline: without it, a port that is busy for some other reason would let the checks
    // under the lock pass.
    QVERIFY(!portdiscovery::busyState(location, false).busy);
    // The file name must be the one derived from the location above: /dev/ is dropped and the
    // slash after pts becomes an underscore. The process id keeps test runs at the same time from
    // sharing a lock.
    QLockFile lock(QDir::tempPath() + "/LCK..pts_veltra-test-"
        + QString::number(QCoreApplication::applicationPid()));
    // A timeout of 0 makes the attempt fail at once if the lock is taken, instead of waiting.
    QVERIFY(lock.tryLock(0));
    const portdiscovery::BusyState held = portdiscovery::busyState(location, false);
    QVERIFY(held.busy);
    QCOMPARE(held.holderPid, QCoreApplication::applicationPid());
    // The system's name for this process where it tells, else the name in the lock file.
    QFile comm(QStringLiteral("/proc/self/comm"));
    // Linux cuts this name to 15 characters and ends it with a line break, which trimmed()
    // removes. A program file called tst_portdiscovery reads tst_portdiscove here, so the
    // application name would not match.
    const QString expected = comm.open(QIODevice::ReadOnly)
        ? QString::fromLocal8Bit(comm.readAll().trimmed())
        : QCoreApplication::applicationName();
    // Two empty names would be equal, and the comparison below would then prove nothing.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(held.holderProgram, expected);
    // Unlocking deletes the lock file, so nothing of the holder may remain in the state read
    // afterwards.
    lock.unlock();
    const portdiscovery::BusyState released = portdiscovery::busyState(location, false);
    QVERIFY(!released.busy);
    QCOMPARE(released.holderPid, qint64(0));
    QVERIFY(released.holderProgram.isEmpty());
}

void tst_PortDiscovery::linkIsNamedAsItsTargetToo()
{
#ifndef Q_OS_UNIX
    QSKIP("lock files mark held ports on Unix only");
#endif
    // Another program may hold the device itself while we were given a link to it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("receiver"));
    // The target need not exist, as a symbolic link may point nowhere. Its names therefore have to
    // come from reading the link, since canonicalFilePath() gives an empty string for a broken
    // one.
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/veltra-target"), link));
    const QStringList names = portdiscovery::lockFileNames(link);
    QVERIFY2(names.contains(QStringLiteral("LCK..pts_veltra-target")), qPrintable(names.join(' ')));
    QVERIFY(names.contains(QStringLiteral("LCK..receiver")));
}

// Covers three formats: Qt's separate lines, text with the pid padded by blanks, and the bare
// bytes of a number. Contents without a positive pid come out as 0, the mark for an unknown
// holder.
void tst_PortDiscovery::parseLockFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("program");

    QTest::newRow("Qt: pid, program, host")
        << QByteArray("4242\nminiterm\nbench-host\n") << qint64(4242) << "miniterm";
    // The blank second line keeps its place, so the host on the third must not be taken for the
    // program.
    QTest::newRow("Qt: no program name")
        << QByteArray("4242\n\nbench-host\n") << qint64(4242) << "";
    QTest::newRow("UUCP text: pid in ten columns")
        << QByteArray("      4242\n") << qint64(4242) << "";
    // The first word after the pid is the program; the user after it is ignored.
    QTest::newRow("UUCP text followed by program and user")
        << QByteArray("      4242 minicom root\n") << qint64(4242) << "minicom";
    QTest::newRow("UUCP text without newline") << QByteArray("  4242") << qint64(4242) << "";
    // Taking the bytes from a variable gives them in the byte order of the machine that runs the
    // test. QByteArray copies the four bytes.
    qint32 binaryPid = 4242;
    QTest::newRow("binary: 4-byte pid")
        << QByteArray(reinterpret_cast<const char *>(&binaryPid), 4) << qint64(4242) << "";
    QTest::newRow("empty") << QByteArray() << qint64(0) << "";
    QTest::newRow("no pid") << QByteArray("minicom\n") << qint64(0) << "";
    QTest::newRow("pid 0") << QByteArray("         0\n") << qint64(0) << "";
    QTest::newRow("negative pid") << QByteArray("-7\nminicom\n") << qint64(0) << "";
}

void tst_PortDiscovery::parseLockFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(qint64, pid);
    QFETCH(QString, program);
    const portdiscovery::LockHolder holder = portdiscovery::parseLockFile(contents);
    QCOMPARE(holder.pid, pid);
    QCOMPARE(holder.program, program);
}

// The rows of parseLockFile_data() are written by hand, while this file comes from the QLockFile
// in use, so a change in its format would show up here.
void tst_PortDiscovery::qtLockFileNamesItsHolder()
{
    // What Qt's own lock file holds, as another Qt program leaves it on the port it opened.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("LCK..ttyUSB9"));
    QLockFile lock(path);
    QVERIFY(lock.tryLock(0));
    // Read while the lock is still held, because releasing it removes the file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const portdiscovery::LockHolder holder = portdiscovery::parseLockFile(file.readAll());
    QCOMPARE(holder.pid, QCoreApplication::applicationPid());
    // Qt writes the program's name, for this one (without an application object) the name of
    // its file.
    QCOMPARE(holder.program, QStringLiteral("tst_portdiscovery"));
}

// Creates no application object: no test here needs an event loop, and static calls such as
// applicationPid() work without one.
QTEST_APPLESS_MAIN(tst_PortDiscovery)
#include "tst_portdiscovery.moc"
