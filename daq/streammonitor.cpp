/*
 * Counts the frames in each read once, then hands that number to both the statistics and the burst
 * watch.
 */
#include "streammonitor.h"

#include "daqlogging.h"
#include "latencytimer.h"

void StreamMonitor::start(qint64 nowMs)
{
    stats.start(nowMs);
}

BurstWatch::Change StreamMonitor::read(receiver::ReadView read, qint64 nowMs)
{
    // A negative count is fed as zero bytes; the burst watch is still told of the read.
    const FrameCounter::Count count = frameCounter.feed(read.bytes, qMax(read.count, 0));
    stats.received(count.frames, count.bytesDiscarded);
    return burstWatch.read(count.frames, nowMs);
}

void StreamMonitor::portOpened(qint64 nowMs)
{
    frameCounter.reset();
    // Does nothing unless an absence is running, so a first open counts no reconnect.
    stats.receiverBack(nowMs);
}

void StreamMonitor::logMinuteIfDue(qint64 nowMs)
{
    // Closing restarts the minute at nowMs, so a late call logs one longer minute.
    if (stats.minuteDue(nowMs))
        qCInfo(lcDaq).noquote() << StreamStats::minuteText(stats.closeMinute(nowMs));
}

void StreamMonitor::logLatencyTimer(const QString &portName)
{
    const latencytimer::Reading timer = latencytimer::read(portName);
    if (timer.ms)
        qCInfo(lcDaq).noquote() << "latency timer:" << *timer.ms << "ms (" + timer.source + ")";
    else
        qCInfo(lcDaq).noquote() << "latency timer: unknown (" + timer.source + ")";
}
