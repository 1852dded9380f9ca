#pragma once

#include "acquisitioncycle.h"
#include "burstwatch.h"
#include "daqlogging.h"
#include "receiverevent.h"

// What one acquisition cycle saw, as log lines (support and tests read them by their words)
// and as the events handed to report: the reply window's byte count, the serial number learned,
// the query begun, a silent receiver asked again to stream, the data flow stopping or resuming.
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
    if (observed.restartRetry > 0)
        qCInfo(lcDaq) << "no frame from the receiver: 'S' sent again, retry"
                      << observed.restartRetry;
    if (observed.flow == DataFlowWatch::Change::Stopped) {
        qCDebug(lcDaq) << "no frame from the receiver for" << DataFlowWatch::SilenceMs << "ms";
        report(ReceiverEvent::of(ReceiverEvent::Kind::DataFlowStopped));
    } else if (observed.flow == DataFlowWatch::Change::Resumed) {
        qCDebug(lcDaq) << "frames from the receiver again";
        report(ReceiverEvent::of(ReceiverEvent::Kind::DataFlowResumed));
    }
}

// The burst finding, once, with its remedy, and its end.
template <typename Report>
void reportBursts(BurstWatch::Change change, const BurstWatch &watch, Report report)
{
    if (change == BurstWatch::Change::Found) {
        qCWarning(lcDaq).noquote()
            << QStringLiteral("new frames come in bursts about %1 ms apart: the USB-serial "
                              "driver's latency timer holds them back, so the game gets stale "
                              "frames; set the adapter's latency timer to 1 ms")
                   .arg(watch.burstSpacingMs(), 0, 'f', 1);
        report(ReceiverEvent::of(ReceiverEvent::Kind::BurstsFound));
    } else if (change == BurstWatch::Change::Cleared) {
        qCInfo(lcDaq) << "new frames no longer come in bursts";
        report(ReceiverEvent::of(ReceiverEvent::Kind::BurstsCleared));
    }
}
