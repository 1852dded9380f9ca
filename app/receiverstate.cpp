/*
 * Works out what the receiver's two labels and the note show. Worker events and port listings each
 * turn one state into the next, and display() turns a state into texts and colours. The functions
 * take the state by value or const reference and keep nothing themselves, so the caller holds the
 * current state and passes it back in. Both ways of changing the state end in the same clean-up,
 * which drops port facts once there is no receiver.
 */
#include "receiverstate.h"

namespace {

const QString Red = QStringLiteral("background-color: red");
const QString Orange = QStringLiteral("background-color: orange");
const QString Green = QStringLiteral("background-color: green");

// A status text added here also belongs in statusTexts(), from which the label's fixed width is
// measured.
const QString NoReceiver = QStringLiteral("No receiver");
const QString PortBlocked = QStringLiteral("Port Blocked");
const QString ReceiverReady = QStringLiteral("Receiver ready");
const QString ReceiverProblem = QStringLiteral("Receiver problem");
const QString PortOpen = QStringLiteral("Port open");
const QString NoData = QStringLiteral("No data");
const QString AcquiringUart = QStringLiteral("Acquring data - UART");
const QString Acquiring = QStringLiteral("Acquring data");
const QString BurstsNote
    = QStringLiteral("Receiver data comes in bursts: set the latency timer to 1 ms");

// Without a receiver nothing of its port can hold.
ReceiverState settled(ReceiverState state)
{
    // portGone, portName and the data flags stay as they are: a loss sets portGone in the same
    // step, and it has to outlast this.
    if (!state.receiverFound) {
        state.portAcquired = false;
        state.portBusy = false;
        state.daqStarted = false;
        state.openError = SerialError::None;
    }
    return state;
}

ReceiverDisplay status(const QString &text, const QString &styleSheet)
{
    ReceiverDisplay display;
    display.statusText = text;
    display.statusStyleSheet = styleSheet;
    return display;
}

} // namespace

// Compares each field of the struct. A new field has to be added here too, or two states that
// differ in it alone count as equal.
bool ReceiverState::operator==(const ReceiverState &other) const
{
    return receiverFound == other.receiverFound && portAcquired == other.portAcquired
        && portBusy == other.portBusy && daqStarted == other.daqStarted
        && uartReceiver == other.uartReceiver && dataFlowing == other.dataFlowing
        && daqState == other.daqState && openError == other.openError && portGone == other.portGone
        && bursting == other.bursting && portName == other.portName
        && portLocation == other.portLocation;
}

bool ReceiverDisplay::operator==(const ReceiverDisplay &other) const
{
    return statusText == other.statusText && statusStyleSheet == other.statusStyleSheet
        && portText == other.portText && portToolTip == other.portToolTip && note == other.note;
}

namespace receiverstate {

ReceiverState afterEvent(ReceiverState state, const ReceiverEvent &event)
{
    using Kind = ReceiverEvent::Kind;
    switch (event.kind) {
    case Kind::PortOpened:
        // This lasts only while receiverFound is set; after a loss settled() clears it again until
        // a listing finds the receiver.
        state.portAcquired = true;
        // Our own open counts as busy as well: display() reads an acquired port that is not busy
        // as a problem.
        state.portBusy = true;
        state.openError = SerialError::None;
        state.portGone = false;
        break;
    case Kind::PortClosed:
        // portBusy stays set, so without an open error the label reads "Port Blocked" until a
        // listing says whether the port is free.
        state.portAcquired = false;
        break;
    case Kind::OpenFailed:
        // A worker that gave no kind still failed.
        state.openError = event.error == SerialError::None || event.error == SerialError::Lost
            ? SerialError::Other
            : event.error;
        // Any other error means something answered behind the name, so it also takes back an
        // earlier portGone.
        state.portGone = event.error == SerialError::NotFound;
        break;
    case Kind::Lost:
        // settled() then clears the port's flags and the open error, which is why a close reported
        // before or after the loss ends in the same state.
        state.receiverFound = false;
        state.portGone = true;
        break;
    case Kind::Started:
        state.daqStarted = true;
        break;
    case Kind::Stopped:
        state.daqStarted = false;
        break;
    case Kind::DataFlowStopped:
        state.dataFlowing = false;
        break;
    case Kind::DataFlowResumed:
        state.dataFlowing = true;
        break;
    case Kind::AcquiringData:
        state.daqState = DaqState::AcquiringData;
        break;
    case Kind::ReceiverErrorMode:
        state.daqState = DaqState::ReceiverError;
        break;
    case Kind::BurstsFound:
        state.bursting = true;
        break;
    case Kind::BurstsCleared:
        state.bursting = false;
        break;
    // These say nothing the labels show; they are listed so that each kind is seen to be handled.
    case Kind::SerialNumberLearned:
    case Kind::SourceEnded:
        break;
    }
    return settled(state);
}

ReceiverState afterDiscovery(ReceiverState state, const PortDescription *port, bool uartReceiver)
{
    state.receiverFound = port != nullptr;
    if (!port) {
        state.portGone = false; // the listing says so by itself from now on
        return settled(state);
    }
    // A failure on another port says nothing of this one.
    if (port->portName != state.portName) {
        // If COM3 was refused for lack of permission and the receiver is now listed on COM4, the
        // error goes. Listed on COM3 again, it stays, and the label keeps saying "Receiver
        // problem" between attempts.
        state.openError = SerialError::None;
        state.portGone = false;
    }
    // Someone holds it: there is a device behind the name.
    if (port->busy) {
        state.portGone = false;
        if (state.openError == SerialError::NotFound)
            state.openError = SerialError::None;
    }
    // Stored after the comparison above, which needs the name from the previous listing.
    state.portName = port->portName;
    state.portLocation = port->systemLocation;
    state.portBusy = port->busy;
    state.uartReceiver = uartReceiver;
    return settled(state);
}

ReceiverDisplay display(const ReceiverState &state)
{
    // portGone hides a port that is still listed: COM3 whose open found no device reads "No
    // receiver" and "N/A". A port the worker has open outranks it.
    if (!state.receiverFound || (state.portGone && !state.portAcquired)) {
        ReceiverDisplay none = status(NoReceiver, Red);
        none.portText = QStringLiteral("N/A");
        return none;
    }
    ReceiverDisplay shown;
    if (!state.portAcquired) {
        // The open error is tested before portBusy, since it tells more: a port both busy and
        // refused for lack of permission reads "Receiver problem", not "Port Blocked".
        if (state.openError == SerialError::InUse)
            shown = status(PortBlocked, Red);
        else if (state.openError != SerialError::None)
            shown = status(ReceiverProblem, Red); // there, free, and still not to be opened
        else if (state.portBusy)
            shown = status(PortBlocked, Red);
        else
            shown = status(ReceiverReady, Orange);
    } else if (!state.portBusy) {
        // Opening sets both flags, so this comes from a later listing that found the port free
        // while the worker was thought to hold it.
        shown = status(ReceiverProblem, Red);
    } else if (!state.daqStarted) {
        shown = status(PortOpen, Green);
    } else if (!state.dataFlowing) {
        shown = status(NoData, Red);
    } else {
        shown = status(state.uartReceiver ? AcquiringUart : Acquiring, Green);
    }
    shown.portText = state.portName;
    shown.portToolTip = state.portLocation.isEmpty() ? state.portName : state.portLocation;
    // Green, and yet two of three datagrams repeat a frame: said beside the status, not in it.
    if (state.portAcquired && state.bursting)
        shown.note = BurstsNote;
    return shown;
}

QStringList statusTexts()
{
    return { NoReceiver, PortBlocked, ReceiverReady, ReceiverProblem, PortOpen, NoData,
        AcquiringUart, Acquiring };
}

} // namespace receiverstate
