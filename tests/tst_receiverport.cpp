/*
 * Runs ReceiverPort against a FakeLine, whose fields set what the fake device does next and record
 * what reached it. Each test builds its own Room, adjusts the line, calls the port, and then
 * compares the returned events and reads, the line's records and the collected losses. Nothing is
 * carried from one test to the next. An expected warning is announced with QTest::ignoreMessage
 * before the call that logs it, and a test fails if an announced warning never comes.
 */
#include "fakereceiverdevice.h"
#include "receiverport.h"

#include <QtTest>

// The receiver's port room on a fake line: the device made once, a failed open said once while
// it repeats, a loss handed on once whichever call finds it, and every read placed in the
// stream that begins at the open.
class tst_ReceiverPort : public QObject
{
    Q_OBJECT
private slots:
    void makesTheDeviceOnce();
    void failedOpenLoggedOnce();
    void readsAreStreamPositions();
    void lossIsHandedOnOnce_data();
    void lossIsHandedOnOnce();
    void closedPortAsksNothing();
};

namespace {

// The port comes last because its two callbacks use the members above it: these are built before
// it and destroyed after it. Both callbacks capture this, so a Room has to stay where it was built
// and must not be copied or moved.
struct Room
{
    FakeLine line;
    int made = 0;
    QStringList losses;
    ReceiverPort port { [this] {
                           // Counts the factory's runs, which is how the tests tell a device being
                           // made from a port being opened.
                           ++made;
                           return std::make_unique<FakeReceiverDevice>(line);
                       },
        [this](const QString &reason) {
            losses << reason;
            // Closes the port from inside the call that found the loss, so read(), write() and
            // checkName() must cope with the port being closed before they return.
            port.close();
        } };
};

} // namespace

void tst_ReceiverPort::makesTheDeviceOnce()
{
    Room room;
    // Building the port does not run the factory; the first open does.
    QCOMPARE(room.made, 0);
    QCOMPARE(room.port.open("ttyUSB0").kind, ReceiverEvent::Kind::PortOpened);
    QVERIFY(room.port.isOpen());
    QVERIFY(room.port.close());
    // close() returns true only if there was an open port to close, so the second call in a row
    // gives false.
    QVERIFY(!room.port.close());
    QCOMPARE(room.port.open("ttyUSB1").kind, ReceiverEvent::Kind::PortOpened);
    QCOMPARE(room.made, 1);
    QCOMPARE(room.line.opens, QStringList({ "ttyUSB0", "ttyUSB1" }));
}

void tst_ReceiverPort::failedOpenLoggedOnce()
{
    Room room;
    room.line.openError = SerialError::InUse;
    room.line.openErrorString = QStringLiteral("Device or resource busy");
    // One announcement covers one message, and the text must match exactly, including the space
    // before the colon.
    QTest::ignoreMessage(QtWarningMsg, "cannot open ttyUSB0 : Device or resource busy");
    for (int i = 0; i < 3; ++i) {
        const ReceiverEvent failed = room.port.open("ttyUSB0");
        QCOMPARE(failed.kind, ReceiverEvent::Kind::OpenFailed);
        QCOMPARE(failed.error, SerialError::InUse);
        QCOMPARE(failed.reason, QStringLiteral("Device or resource busy"));
    }
    // Another reason is said again; after an open that worked, the first one too.
    room.line.openErrorString = QStringLiteral("Permission denied");
    QTest::ignoreMessage(QtWarningMsg, "cannot open ttyUSB0 : Permission denied");
    room.port.open("ttyUSB0");
    room.line.openError = SerialError::None;
    room.port.open("ttyUSB0");
    room.port.close();
    room.line.openError = SerialError::InUse;
    room.line.openErrorString = QStringLiteral("Device or resource busy");
    QTest::ignoreMessage(QtWarningMsg, "cannot open ttyUSB0 : Device or resource busy");
    room.port.open("ttyUSB0");
}

void tst_ReceiverPort::readsAreStreamPositions()
{
    Room room;
    room.port.open("ttyUSB0");
    char buffer[64];
    room.line.pending = "abcdef";
    // Six pending bytes at four per read arrive as "abcd" from position 0 and "ef" from position
    // 4.
    room.line.maxPerRead = 4;
    receiver::ReadView read = room.port.read(buffer, sizeof buffer);
    QCOMPARE(QByteArray(read.bytes, read.count), QByteArray("abcd"));
    QCOMPARE(read.from, qint64(0));
    read = room.port.read(buffer, sizeof buffer);
    QCOMPARE(QByteArray(read.bytes, read.count), QByteArray("ef"));
    QCOMPARE(read.from, qint64(4));
    read = room.port.read(buffer, sizeof buffer);
    QCOMPARE(read.count, 0);
    // An empty read still carries the position of the next byte: 4 + 2 = 6.
    QCOMPARE(read.from, qint64(6));
    // Opened again, the stream begins anew.
    room.port.close();
    room.port.open("ttyUSB0");
    room.line.pending = "x";
    read = room.port.read(buffer, sizeof buffer);
    QCOMPARE(read.from, qint64(0));
    QCOMPARE(read.end(), qint64(1));
}

void tst_ReceiverPort::lossIsHandedOnOnce_data()
{
    QTest::addColumn<QString>("foundBy");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a read") << "read"
                            << "the fake line has gone";
    QTest::newRow("a write") << "write"
                             << "the fake line has gone";
    // A read or write passes on the device's own error text, while the name check brings a reason
    // of its own.
    QTest::newRow("the name check") << "name"
                                    << "its name leads to another device now";
}

void tst_ReceiverPort::lossIsHandedOnOnce()
{
    QFETCH(QString, foundBy);
    QFETCH(QString, reason);

    Room room;
    room.port.open("ttyUSB0");
    char buffer[8];
    // While all is well, nothing is lost.
    room.port.checkName();
    room.port.write('S');
    room.port.read(buffer, sizeof buffer);
    QCOMPARE(room.losses, QStringList());

    room.line.lost = foundBy != "name";
    room.line.nameLeadsElsewhere = foundBy == "name";
    QTest::ignoreMessage(QtWarningMsg, qPrintable("receiver lost on ttyUSB0 : " + reason));
    // The second pass meets a port that the loss callback has already closed, and must add neither
    // a second entry to losses nor reopen anything.
    for (int i = 0; i < 2; ++i) {
        if (foundBy == "read")
            QCOMPARE(room.port.read(buffer, sizeof buffer).count, 0);
        else if (foundBy == "write")
            room.port.write('P');
        else
            room.port.checkName();
    }
    QCOMPARE(room.losses, QStringList({ reason }));
    QVERIFY(!room.port.isOpen());
}

void tst_ReceiverPort::closedPortAsksNothing()
{
    Room room;
    char buffer[8];
    // Before any open: no device, nothing to ask.
    QCOMPARE(room.port.read(buffer, sizeof buffer).count, 0);
    room.port.write('S');
    room.port.clear();
    room.port.checkName();
    QCOMPARE(room.made, 0);

    room.port.open("ttyUSB0");
    room.port.close();
    // Bytes left waiting on the line show whether a closed port still reaches the device: a read
    // would take them and a clear would be counted.
    room.line.pending = "abc";
    room.line.nameLeadsElsewhere = true;
    QCOMPARE(room.port.read(buffer, sizeof buffer).count, 0);
    room.port.write('S');
    room.port.clear();
    room.port.checkName();
    QCOMPARE(room.line.commands(), QByteArray());
    QCOMPARE(room.line.clears, 0);
    QCOMPARE(room.line.pending, QByteArray("abc"));
    QCOMPARE(room.losses, QStringList());
}

QTEST_GUILESS_MAIN(tst_ReceiverPort)
#include "tst_receiverport.moc"
