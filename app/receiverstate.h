#pragma once

#include "portdiscovery.h"
#include "receiverevent.h"
#include "serialerror.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the acquisition worker last said it runs.
enum class DaqState {
    AcquiringData,
    ReceiverError,
    NothingReported,
};

// What the window knows of the receiver: set by discovery and by the worker's events, and
// the only thing the two labels are drawn from.
struct ReceiverState
{
    bool receiverFound = false;
    bool portAcquired = false;
    // Held by another program when discovery found it, or opened by the worker; a close by
    // the worker leaves it set.
    bool portBusy = false;
    bool daqStarted = false;
    bool uartReceiver = false;
    // While acquiring: whether the worker still gets valid frames.
    bool dataFlowing = true;
    DaqState daqState = DaqState::NothingReported;
    // Why the worker's last attempt to open the port failed; None once one succeeded. It
    // outlives the next listings of the port, so that the label does not flicker between
    // attempts.
    SerialError openError = SerialError::None;
    // The receiver has left its port: lost there, or an open found no device behind the name.
    // Shown as no receiver until the port opens again or a listing leaves it out, so that a
    // name the system keeps listing (a COM port) does not read as a receiver.
    bool portGone = false;
    // New frames come in bursts: the driver's latency timer holds them back.
    bool bursting = false;
    QString portName; // as the worker opens it
    QString portLocation; // the full path, where it differs

    bool operator==(const ReceiverState &other) const;
    bool operator!=(const ReceiverState &other) const { return !(*this == other); }
};

// The two labels as a state draws them.
struct ReceiverDisplay
{
    QString statusText;
    QString statusStyleSheet;
    QString portText; // in full; the window elides it to fit
    QString portToolTip;
    // A line under the labels, for what the status texts do not say; empty for none.
    QString note;

    bool operator==(const ReceiverDisplay &other) const;
};

namespace receiverstate {

// The state after one event of the worker. Each event carries all it means, so the result
// never depends on which event came before it: a loss means no receiver whether the close
// of the port is reported before or after it, and a failed open carries its own kind.
ReceiverState afterEvent(ReceiverState state, const ReceiverEvent &event);

// The state after discovery: the receiver on port (busy as listed), or, with port null,
// none listed.
ReceiverState afterDiscovery(ReceiverState state, const PortDescription *port, bool uartReceiver);

ReceiverDisplay display(const ReceiverState &state);

// Every text the status label shows, for a width that fits them all.
QStringList statusTexts();

} // namespace receiverstate
