#include "gamelink.h"

#include "daqlogging.h"

#include <QHostAddress>
#include <QUdpSocket>

GameLink::GameLink(quint16 gamePort, quint16 statusPort, QObject *parent)
    : QObject(parent)
    , gameSocket(new QUdpSocket(this))
    , statusSocket(new QUdpSocket(this))
{
    gameSocket->connectToHost(
        QHostAddress(QHostAddress::LocalHost), gamePort, QIODevice::WriteOnly);
    if (!statusSocket->bind(
            QHostAddress(QHostAddress::LocalHost), statusPort, QAbstractSocket::DefaultForPlatform))
        qCWarning(lcDaq).noquote()
            << QStringLiteral("cannot bind the game's status port 127.0.0.1:%1:").arg(statusPort)
            << statusSocket->errorString();
    connect(statusSocket, &QUdpSocket::readyRead, this, &GameLink::statusDatagramPending);
}

void GameLink::sendState(const plateCalibratedData_t &record)
{
    receiver::encodeStateDatagram(record, stateDatagram);
    // The socket is connected to the game's address: a send that names an address again is
    // refused on some systems (EISCONN).
    gameSocket->write(stateDatagram.data(), stateDatagram.size());
}

std::optional<QByteArray> GameLink::takeStatusDatagram()
{
    if (!statusSocket->hasPendingDatagrams())
        return std::nullopt;
    const qint64 size = statusSocket->pendingDatagramSize();
    QByteArray datagram(int(qMax<qint64>(size, 0)), Qt::Uninitialized);
    statusSocket->readDatagram(datagram.data(), datagram.size());
    return datagram;
}
