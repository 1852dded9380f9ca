#pragma once

#include "serialerror.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// One thing that happened to the receiver's port or to acquisition, as the acquisition worker
// reports it to the window's side. It crosses the thread by value; nothing in it is parsed.
struct ReceiverEvent
{
    enum class Kind {
        PortOpened, // the port is open and held by the worker
        PortClosed, // the worker closed the port it held
        OpenFailed, // the port did not open: error and reason say why
        Lost, // the open port has gone (unplugged, hung up, its name leads elsewhere)
        Started, // 'S' (or 'C') went out, or would have on a closed port
        Stopped, // 'P' went out as a stop, or would have on a closed port
        DataFlowStopped, // no valid frame for a while since the start
        DataFlowResumed, // frames again after a silence
        AcquiringData, // the worker runs its acquisition cycle
        ReceiverErrorMode, // the worker runs its receiver-error heartbeat
        SerialNumberLearned, // serialNumber holds the number the receiver gave
        SourceEnded, // the lost device will not come back (a recording played to its end)
        BurstsFound, // new frames keep coming in bursts: the driver's latency timer holds them
        BurstsCleared, // the bursts found have stopped
    };

    Kind kind = Kind::PortClosed;
    SerialError error = SerialError::None; // OpenFailed and Lost
    QString reason; // the system's words for OpenFailed and Lost, for the log only
    qint32 serialNumber = 0; // SerialNumberLearned

    static ReceiverEvent of(Kind kind) { return { kind, SerialError::None, QString(), 0 }; }
    static ReceiverEvent failure(Kind kind, SerialError error, QString reason)
    {
        return { kind, error, std::move(reason), 0 };
    }
    static ReceiverEvent learned(qint32 number)
    {
        return { Kind::SerialNumberLearned, SerialError::None, QString(), number };
    }
};
Q_DECLARE_METATYPE(ReceiverEvent)
