/*
 * Turns one receiver event into the bdaq status signal: the switch picks two or three strings, and
 * the single emit after it puts "bdaq" in front and fills a missing last one. Kinds without a
 * message leave the function inside the switch.
 */
#pragma once

#include "bdaq.h"
#include "receiverevent.h"

#include <QStringList>

// The four-string status message (and, for a failed open, portFailed before it) that tells of
// an event, for the window's side until it takes BDAQ::statusUpdate.
inline void emitStatusMessage(BDAQ *daq, const ReceiverEvent &event)
{
    using Kind = ReceiverEvent::Kind;
    QStringList message;
    // Without a default, a compiler that checks enum switches can point out a kind added later;
    // left unhandled, it would reach the emit with an empty list, where message[0] is out of
    // range.
    switch (event.kind) {
    case Kind::PortOpened:
        message = QStringList { "portAcquired", "true" };
        break;
    case Kind::PortClosed:
        message = QStringList { "portAcquired", "false" };
        break;
    case Kind::OpenFailed:
        emit daq->portFailed(event.error, event.reason);
        message = QStringList { "error", "failedToOpenPort", event.reason };
        break;
    case Kind::Lost:
        message = QStringList { "error", "receiverRemoved" };
        break;
    case Kind::Started:
        message = QStringList { "daqStarted", "true" };
        break;
    case Kind::Stopped:
        message = QStringList { "daqStarted", "false" };
        break;
    case Kind::DataFlowStopped:
        message = QStringList { "dataFlow", "false" };
        break;
    case Kind::DataFlowResumed:
        message = QStringList { "dataFlow", "true" };
        break;
    case Kind::AcquiringData:
        message = QStringList { "daqState", "acquireData" };
        break;
    case Kind::ReceiverErrorMode:
        message = QStringList { "daqState", "receiverError" };
        break;
    case Kind::SerialNumberLearned:
    case Kind::BurstsFound:
    case Kind::BurstsCleared:
        return;
    }
    // value(2) gives a null QString when the list has only two entries, so PortOpened goes out as
    // "bdaq", "portAcquired", "true", "null".
    emit daq->statusMessage(QStringLiteral("bdaq"), message[0], message[1],
        message.value(2).isNull() ? QStringLiteral("null") : message[2]);
}
