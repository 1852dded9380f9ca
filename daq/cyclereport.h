#pragma once

#include "acquisitioncycle.h"
#include "daqlogging.h"
#include "receiverevent.h"

// What one acquisition cycle saw, as log lines (support and tests read them by their words)
// and as the events handed to report: the reply window's byte count, the serial number learned,
// the query begun, the data flow stopping or resuming.
template <typename Report>
void reportCycle(const AcquisitionCycle::Observations &observed, qint32 serialNumber, Report report)
{
    if (observed.windowClosed)
        qCDebug(lcDaq) << "numBytes:" << observed.bytesSinceQuery;
    if (observed.serialNumberLearned) {
        qCDebug(lcDaq) << "serial number:" << serialNumber;
        report(ReceiverEvent::learned(serialNumber));
    }
    if (observed.queryStarted)
        qCDebug(lcDaq) << "GetSerialNumber";
    if (observed.flow == DataFlowWatch::Change::Stopped) {
        qCDebug(lcDaq) << "no frame from the receiver for" << DataFlowWatch::SilenceMs << "ms";
        report(ReceiverEvent::of(ReceiverEvent::Kind::DataFlowStopped));
    } else if (observed.flow == DataFlowWatch::Change::Resumed) {
        qCDebug(lcDaq) << "frames from the receiver again";
        report(ReceiverEvent::of(ReceiverEvent::Kind::DataFlowResumed));
    }
}
