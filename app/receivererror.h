#pragma once

#include "portdiscovery.h"
#include "serialdevice.h"

#include <QString>
#include <QtGlobal>

// Why the bridge cannot run with the receiver, as the receiver error box tells it.
struct ReceiverProblem
{
    enum Kind {
        NoReceiver, // nothing with the receiver's ids is listed
        PortInUse, // another program holds the receiver's port
        OpenFailed, // the port is there but could not be opened
        NamedPortMissing, // the port named on the command line does not exist
    };
    Kind kind = NoReceiver;
    QString portName;
    qint64 holderPid = 0; // PortInUse: the holding program, where the system tells
    QString holderProgram;
    QString reason; // OpenFailed: the system's reason, as it gave it
    bool permissionDenied = false; // OpenFailed: this user may not open the device
};

// What the controller knows when the receiver error box is due.
struct ReceiverFacts
{
    bool receiverFound = false;
    QString namedPort; // named on the command line; empty when found by the USB ids
    PortDescription port; // the receiver's, when found
    bool openFailed = false; // the worker could not open it at start
    SerialError openError = SerialError::None; // why, as the worker classified it
    QString openReason; // the system's words for it
    bool lacksPermission = false; // the system says this user may not open the device
};

namespace receivererror {

// The problem the box tells.
ReceiverProblem problemOf(const ReceiverFacts &facts);

// The box's text; translated in the controller's context.
QString boxText(const ReceiverProblem &problem);

// " (minicom, process 4242)": the program holding a port, as far as it is known; empty when
// nothing is.
QString holderText(qint64 pid, const QString &program);

// One line for the diagnostics, starting with the kind of problem.
QString logLine(const ReceiverProblem &problem);

} // namespace receivererror
