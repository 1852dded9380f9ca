#include "gamelink.h"

#include <QUdpSocket>

GameLink::GameLink(quint16 gamePort, quint16 statusPort, QObject *parent)
    : QObject(parent)
    , gameSocket(new QUdpSocket(this))
    , gamePort(gamePort)
    , statusSocket(new QUdpSocket(this))
{
    gameSocket->connectToHost(
        QHostAddress(QHostAddress::LocalHost), gamePort, QIODevice::WriteOnly);
    statusSocket->bind(
        QHostAddress(QHostAddress::LocalHost), statusPort, QAbstractSocket::DefaultForPlatform);
    connect(statusSocket, &QUdpSocket::readyRead, this, &GameLink::statusDatagramPending);
}

void GameLink::sendState(const plateCalibratedData_t &record)
{
    receiver::encodeStateDatagram(record, stateDatagram);
    gameSocket->writeDatagram(stateDatagram.data(), stateDatagram.size(), gameAddress, gamePort);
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
