#include "gamelink.h"
#include "gameprotocol.h"
#include "loopbackport.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

// The game link on ports of its own (free ones, so that this runs beside anything else):
// the state datagram's bytes, and status datagrams taken on the socket's announcement.
class tst_GameLink : public QObject
{
    Q_OBJECT
private slots:
    void sendsTheStateDatagramsBytes();
    void takesStatusDatagramsOnAnnouncement();
    void takesTheRestOfAFloodLater();
    void takesABatchPerCycle();
};

namespace {

const QHostAddress Local(QHostAddress::LocalHost);

QByteArray status(int n)
{
    return QByteArray(24, char(n));
}

QByteArray take(GameLink &link)
{
    const std::optional<QByteArray> datagram = link.takeStatusDatagram();
    return datagram ? *datagram : QByteArrayLiteral("(none)");
}

} // namespace

void tst_GameLink::sendsTheStateDatagramsBytes()
{
    QUdpSocket game;
    QVERIFY(game.bind(Local, 0));
    GameLink link(game.localPort(), loopbackport::unusedUdpPort(), nullptr);

    plateCalibratedData_t record;
    record.timestamp = 1;
    for (int i = 0; i < 6; ++i)
        record.values[size_t(i)] = float(i) + 0.5f;
    record.statusCode = 155.0f;
    record.auxCode = 7.0f;
    record.signalA = 300.0f;
    record.signalB = 65535.0f;
    record.serialNumber = 612345.0f;
    game::StateDatagram expected {};
    game::encodeStateDatagram(record, expected);

    for (int round = 0; round < 3; ++round) {
        link.sendState(record);
        QTRY_VERIFY(game.hasPendingDatagrams());
        QByteArray got(int(game.pendingDatagramSize()), '\0');
        game.readDatagram(got.data(), got.size());
        QCOMPARE(got.toHex(' '), QByteArray(expected.data(), int(expected.size())).toHex(' '));
    }
}

void tst_GameLink::takesStatusDatagramsOnAnnouncement()
{
    const quint16 port = loopbackport::unusedUdpPort();
    GameLink link(loopbackport::unusedUdpPort(), port, nullptr);
    QSignalSpy announced(&link, &GameLink::statusDatagramPending);
    QUdpSocket game;

    // Before anything was announced the link looks once, for what came before the loop ran.
    QVERIFY(!link.takeStatusDatagram());

    QCOMPARE(game.writeDatagram(status(1), Local, port), qint64(24));
    QCOMPARE(game.writeDatagram(QByteArray(5, 'x'), Local, port), qint64(5));
    QVERIFY(announced.wait(5000));
    QCOMPARE(take(link), status(1));
    QCOMPARE(take(link), QByteArray(5, 'x')); // taken whatever its size
    QVERIFY(!link.takeStatusDatagram());

    // Once found empty, the link does not ask the socket again until it announces a
    // datagram: one that has arrived unannounced waits for the announcement.
    announced.clear();
    QCOMPARE(game.writeDatagram(status(2), Local, port), qint64(24));
    QVERIFY(!link.takeStatusDatagram());
    QVERIFY(announced.wait(5000));
    QCOMPARE(take(link), status(2));
    QVERIFY(!link.takeStatusDatagram());
}

void tst_GameLink::takesTheRestOfAFloodLater()
{
    const quint16 port = loopbackport::unusedUdpPort();
    GameLink link(loopbackport::unusedUdpPort(), port, nullptr);
    QSignalSpy announced(&link, &GameLink::statusDatagramPending);
    QUdpSocket game;
    for (int n = 1; n <= 20; ++n)
        QCOMPARE(game.writeDatagram(status(n), Local, port), qint64(24));
    QVERIFY(announced.wait(5000));

    // A caller that stops after a batch of 16, as the worker does, and ignores the
    // announcements that follow: the rest is still there for its next take.
    for (int n = 1; n <= 16; ++n)
        QCOMPARE(take(link), status(n));
    QCoreApplication::processEvents();
    for (int n = 17; n <= 20; ++n)
        QCOMPARE(take(link), status(n));
    QVERIFY(!link.takeStatusDatagram());

    // And the socket announces the next one.
    announced.clear();
    QCOMPARE(game.writeDatagram(status(21), Local, port), qint64(24));
    QVERIFY(announced.wait(5000));
    QCOMPARE(take(link), status(21));
}

void tst_GameLink::takesABatchPerCycle()
{
    const quint16 port = loopbackport::unusedUdpPort();
    GameLink link(loopbackport::unusedUdpPort(), port, nullptr);
    QSignalSpy announced(&link, &GameLink::statusDatagramPending);
    QVector<float> received; // the first field of each status handed on
    connect(&link, &GameLink::statusReceived, this,
        [&received](const game::GameStatus &status) { received << status[0]; });
    auto firstField = [](int n) { return (*game::decodeStatusDatagram(status(n)))[0]; };
    QUdpSocket game;
    // Of another size every fifth: dropped, yet taken as one of the batch.
    for (int n = 1; n <= 40; ++n)
        QVERIFY(game.writeDatagram(n % 5 == 0 ? QByteArray(5, 'x') : status(n), Local, port) > 0);
    QVERIFY(announced.wait(5000));

    link.takeStatusBatch();
    QCOMPARE(received.size(), 16 - 3);
    QCOMPARE(received.first(), firstField(1));
    QCOMPARE(received.last(), firstField(14));
    // A spent batch takes nothing more, however often the socket wakes the thread, and the
    // wake-ups do not come back at once, again and again.
    announced.clear();
    link.takeStatusBatch();
    QTest::qWait(200);
    link.takeStatusBatch();
    QCOMPARE(received.size(), 16 - 3);
    QVERIFY2(announced.count() < 20, qPrintable(QString::number(announced.count())));

    // Each cycle takes the next batch; the last is not full, so the way stays open.
    link.cycleRan();
    QCOMPARE(received.size(), 32 - 6);
    QCOMPARE(received.last(), firstField(31));
    link.cycleRan();
    QCOMPARE(received.size(), 40 - 8);
    QCOMPARE(received.last(), firstField(39));
    QCOMPARE(game.writeDatagram(status(41), Local, port), qint64(24));
    QVERIFY(announced.wait(5000));
    link.takeStatusBatch();
    QCOMPARE(received.last(), firstField(41));
}

QTEST_GUILESS_MAIN(tst_GameLink)
#include "tst_gamelink.moc"
