#pragma once

#include "gameprotocol.h"
#include "platerecords.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <optional>

class QUdpSocket;

// The worker's link to the game: the 72-byte state datagram out to the game's port on the
// local host, the game's status datagrams in on the bridge's own port, taken in batches so that
// a flood on the status port cannot keep the acquisition thread busy. Both sockets are made by
// the constructor, so the link is constructed in the acquisition thread.
class GameLink : public QObject
{
    Q_OBJECT
public:
    GameLink(quint16 gamePort, quint16 statusPort, QObject *parent);

    // Status datagrams taken per wake-up: a wake-up after a full batch takes none, until the
    // next cycle has run.
    static constexpr int StatusDatagramsPerBatch = 16;

    // Called with every status datagram taken, whatever its size, before it is decoded.
    void setDatagramTap(std::function<void(const QByteArray &datagram)> tap)
    {
        datagramTap = std::move(tap);
    }

    // One state datagram from the record; a lost send is neither reported nor repeated.
    void sendState(const plateCalibratedData_t &record);
    // Takes up to a batch of pending status datagrams, oldest first, and hands on each one of
    // the status datagram's size (statusReceived); the others are dropped. Takes none after a
    // full batch until cycleRan().
    void takeStatusBatch();
    // A cycle has run: the next batch may be taken, and is taken now.
    void cycleRan();
    // The oldest pending status datagram, whatever its size (it is removed from the socket
    // all the same), or nothing when none waits. Asks the system only after the socket has
    // announced a datagram and until it is found empty again, so that a cycle that calls it
    // costs no system call while the game is quiet.
    std::optional<QByteArray> takeStatusDatagram();

signals:
    void statusDatagramPending();
    void statusReceived(game::GameStatus status);

private:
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
    game::StateDatagram stateDatagram {};
    bool statusBatchSpent = false;
    std::function<void(const QByteArray &datagram)> datagramTap;
};
