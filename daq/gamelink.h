#pragma once

#include "platerecords.h"
#include "receiverprotocol.h"

#include <QByteArray>
#include <QObject>

#include <optional>

class QUdpSocket;

// The worker's link to the game: the 72-byte state datagram out to the game's port on the
// local host, the game's status datagrams in on the bridge's own port. Both sockets are made
// by the constructor, so the link is constructed in the acquisition thread.
class GameLink : public QObject
{
    Q_OBJECT
public:
    GameLink(quint16 gamePort, quint16 statusPort, QObject *parent);

    // One state datagram from the record; a lost send is neither reported nor repeated.
    void sendState(const plateCalibratedData_t &record);
    // The oldest pending status datagram, whatever its size (it is removed from the socket
    // all the same), or nothing when none waits. Asks the system only after the socket has
    // announced a datagram and until it is found empty again, so that a cycle that calls it
    // costs no system call while the game is quiet.
    std::optional<QByteArray> takeStatusDatagram();

signals:
    void statusDatagramPending();

private:
    friend class tst_BDAQ;

    void statusDatagramAnnounced();

    QUdpSocket *gameSocket;
    QUdpSocket *statusSocket;
    // The socket may hold a datagram that nobody has taken yet (at first: what came before
    // the event loop ran).
    bool statusMayBePending = true;
    // A datagram was read since the last announcement. Until one is, the socket announces no
    // further datagram (it waits for a read), so the socket is asked at every take instead.
    bool readSinceAnnouncement = true;
    // Built once: the cycle must not allocate to encode a datagram.
    receiver::StateDatagram stateDatagram {};
};
