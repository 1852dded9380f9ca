#pragma once

#include "burstwatch.h"
#include "framecounter.h"
#include "receiverprotocol.h"
#include "streamstats.h"

#include <QString>
#include <QtGlobal>

// How the acquisition worker's stream is, beside the cycle: the frames and stray bytes each
// read brings (counted, and their spacing watched for the driver's bursts), the datagrams the
// game gets, the receiver's absences and the serial-number queries. Every call per read or
// datagram is a few integer operations; only the minute's line allocates, once a minute. Times
// are milliseconds of one monotonic clock, given by the caller.
class StreamMonitor
{
public:
    // Counting begins.
    void start(qint64 nowMs);
    // One read of the receiver (count 0 when nothing came); a change of the burst finding.
    BurstWatch::Change read(receiver::ReadView read, qint64 nowMs);
    // A datagram went to the game; fresh when it carried a frame no earlier one carried.
    void datagramSent(bool fresh, qint64 nowMs) { stats.datagramSent(fresh, nowMs); }
    // A port has opened: a frame cut by a loss is not completed by its bytes; after a loss,
    // the receiver is back.
    void portOpened(qint64 nowMs);
    void receiverLost(qint64 nowMs) { stats.receiverLost(nowMs); }
    void serialQueryStarted() { stats.serialQueryStarted(); }
    // The last minute's summary line to the log, when a minute has passed.
    void logMinuteIfDue(qint64 nowMs);

    // The port's latency timer to the log, as the system tells it.
    static void logLatencyTimer(const QString &portName);

    StreamStats::Counters total(qint64 nowMs) const { return stats.total(nowMs); }
    const BurstWatch &bursts() const { return burstWatch; }

private:
    FrameCounter frameCounter;
    StreamStats stats;
    BurstWatch burstWatch;
};
