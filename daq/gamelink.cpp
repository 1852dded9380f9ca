#include "gamelink.h"

#include "daqlogging.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QUdpSocket>

GameLink::GameLink(quint16 gamePort, quint16 statusPort, QObject *parent)
    : QObject(parent)
    , gameSocket(new QUdpSocket(this))
    , statusSocket(new QUdpSocket(this))
{
    gameSocket->connectToHost(
        QHostAddress(QHostAddress::LocalHost), gamePort, QIODevice::WriteOnly);
    // Nothing ever reads the game's socket, yet a connected socket comes with a read notifier
    // (and a write notifier for its first pass): without this the socket stood in every poll
    // of the acquisition thread, and each error a send to a closed port brings back woke the
    // thread. The notifiers are the socket's own children and nothing turns them on again for
    // a socket that is neither read nor reconnected.
    for (QSocketNotifier *notifier : gameSocket->findChildren<QSocketNotifier *>())
        notifier->setEnabled(false);
    if (!statusSocket->bind(
            QHostAddress(QHostAddress::LocalHost), statusPort, QAbstractSocket::DefaultForPlatform))
        qCWarning(lcDaq).noquote()
            << QStringLiteral("cannot bind the game's status port 127.0.0.1:%1:").arg(statusPort)
            << statusSocket->errorString();
    connect(statusSocket, &QUdpSocket::readyRead, this, &GameLink::statusDatagramAnnounced);
}

void GameLink::statusDatagramAnnounced()
{
    statusMayBePending = true;
    readSinceAnnouncement = false;
    emit statusDatagramPending();
}

void GameLink::sendState(const plateCalibratedData_t &record)
{
    game::encodeStateDatagram(record, stateDatagram);
    // The socket is connected to the game's address: a send that names an address again is
    // refused on some systems (EISCONN).
    gameSocket->write(stateDatagram.data(), stateDatagram.size());
}

std::optional<QByteArray> GameLink::takeStatusDatagram()
{
    if (!statusMayBePending)
        return std::nullopt;
    if (!statusSocket->hasPendingDatagrams()) {
        // After an announcement that nothing was read for (the datagram was gone, or taken
        // before the announcement came), the socket stays silent about the next datagram:
        // keep asking until one is read.
        statusMayBePending = !readSinceAnnouncement;
        return std::nullopt;
    }
    const qint64 size = statusSocket->pendingDatagramSize();
    QByteArray datagram(int(qMax<qint64>(size, 0)), Qt::Uninitialized);
    statusSocket->readDatagram(datagram.data(), datagram.size());
    readSinceAnnouncement = true;
    return datagram;
}

void GameLink::takeStatusBatch()
{
    if (statusBatchSpent)
        return;
    int taken = 0;
    for (; taken < StatusDatagramsPerBatch; ++taken) {
        const std::optional<QByteArray> datagram = takeStatusDatagram();
        if (!datagram)
            break;
        if (datagramTap)
            datagramTap(*datagram);
        if (const auto status = game::decodeStatusDatagram(*datagram))
            emit statusReceived(*status);
    }
    statusBatchSpent = taken == StatusDatagramsPerBatch;
}

void GameLink::cycleRan()
{
    statusBatchSpent = false;
    takeStatusBatch();
}
