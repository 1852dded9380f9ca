#pragma once

#include "gameprotocol.h"
#include "receiverprotocol.h"

#include <QString>
#include <QtGlobal>

// Where the bridge's two links run and how fast its cycle turns: the receiver's port and line
// speed, the game's two loopback ports, the cycle's period. The defaults are the product's.
struct BridgeSettings
{
    // The acquisition cycle's period, and the receiver-error heartbeat's.
    static constexpr int WorkIntervalMs = 5;
    static constexpr int ErrorIntervalMs = 1000;

    QString portName;
    qint32 baudRate = receiver::BaudRate;
    quint16 gamePort = game::StatePort;
    quint16 statusPort = game::StatusPort;
    int workIntervalMs = WorkIntervalMs;
    int errorIntervalMs = ErrorIntervalMs;
};
