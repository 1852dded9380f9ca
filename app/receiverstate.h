#pragma once

#include "portdiscovery.h"
#include "serialdevice.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// One status message of the acquisition worker.
struct StatusMessage
{
    QString source;
    QString key;
    QString value;
    QString detail;
};

// What the window knows of the receiver: set by discovery and by the worker's reports, and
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
    // While acquiring: whether the worker still gets valid frames (its last "dataFlow").
    bool dataFlowing = true;
    qint32 daqState = 2; // 0 acquiring, 1 receiver error, 2 nothing reported yet
    // Why the worker's last attempt to open the port failed; None once one succeeded. It
    // outlives the next listings of the port, so that the label does not flicker between
    // attempts.
    SerialError openError = SerialError::None;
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

    bool operator==(const ReceiverDisplay &other) const;
};

namespace receiverstate {

// The state after one status message. A message of another source, an unknown key or an
// unknown value leaves it as it was.
ReceiverState afterMessage(ReceiverState state, const StatusMessage &message);

// The state after the worker said why the port failed (it says so right before its
// "failedToOpenPort" or "receiverRemoved" message). A failed open is kept until an open
// succeeds or the receiver is no longer listed; a loss means no receiver at once.
ReceiverState afterPortFailure(ReceiverState state, SerialError error);

// The state after discovery: the receiver on port (busy as listed), or, with port null,
// none listed.
ReceiverState afterDiscovery(ReceiverState state, const PortDescription *port, bool uartReceiver);

ReceiverDisplay display(const ReceiverState &state);

// Every text the status label shows, for a width that fits them all.
QStringList statusTexts();

} // namespace receiverstate
