#include "streamprobe.h"

#include <algorithm>

namespace {

StreamProbe::Command commandOf(const ReceiverExchange::Step &step)
{
    StreamProbe::Command command;
    command.clearPort = step.clearPort;
    command.command = step.command;
    return command;
}

} // namespace

StreamProbe::Command StreamProbe::begin(qint64 nowMs)
{
    beganMs = nowMs;
    lastStartMs = nowMs;
    previousCycleMs = nowMs;
    acquisition.portOpened();
    acquisition.started(nowMs);
    Command command;
    command.command = receiver::StartCommand;
    return command;
}

StreamProbe::Command StreamProbe::cycle(const char *bytes, int count, qint64 nowMs)
{
    const qint64 sinceMs = previousCycleMs;
    previousCycleMs = nowMs;
    switch (current) {
    case Phase::SerialNumber:
        return serialStep(bytes, count, nowMs);
    case Phase::Streaming:
        return streamStep(bytes, count, sinceMs, nowMs);
    case Phase::Stopping:
        return stopStep(bytes, count, nowMs);
    case Phase::Done:
        break;
    }
    return Command {};
}

StreamProbe::Command StreamProbe::serialStep(const char *bytes, int count, qint64 nowMs)
{
    // The wall clock only stamps records, which the probe does not send.
    const AcquisitionCycle::Output out = acquisition.step(bytes, count, nowMs, nowMs);
    if (out.queryStarted)
        ++outcome.queries;
    // A garbled reply reads as 0: no number a run could carry.
    if (out.serialNumberLearned && acquisition.serialNumber() != 0) {
        outcome.serialNumberKnown = true;
        outcome.serialNumber = acquisition.serialNumber();
    }
    if (receiver::isValidFrame(acquisition.lastFrame().data()))
        outcome.framesSeen = true;
    if (out.exchange.command == receiver::StartCommand)
        lastStartMs = nowMs;
    const Command command = commandOf(out.exchange);
    const bool exchangeIdle
        = acquisition.exchangePhase() == ReceiverExchange::Phase::Idle && command.command == 0;
    const bool phaseOver = outcome.serialNumberKnown || nowMs - beganMs >= SerialPhaseMs;
    if (!phaseOver || !exchangeIdle)
        return command;
    if (!outcome.framesSeen)
        return beginStop(nowMs);
    current = Phase::Streaming;
    measureFromMs = std::max(nowMs, lastStartMs + StartGraceMs);
    return command;
}

StreamProbe::Command StreamProbe::streamStep(
    const char *bytes, int count, qint64 sinceMs, qint64 nowMs)
{
    const FrameCounter::Count got = frameCounter.feed(bytes, count);
    if (nowMs < measureFromMs)
        return Command {};
    // The read brought what came since the cycle before.
    if (outcome.cycles == 0)
        measuredSinceMs = sinceMs;
    ++outcome.cycles;
    outcome.frames += got.frames;
    outcome.bytesDiscarded += got.bytesDiscarded;
    if (got.frames > 0)
        ++outcome.freshCycles;
    burstWatch.read(got.frames, nowMs);
    outcome.measuredMs = nowMs - measuredSinceMs;
    if (outcome.measuredMs < StreamMs)
        return Command {};
    outcome.meanSpacingMs = burstWatch.meanSpacingMs();
    // A stall of this machine can break the watch's run of evidence within the few seconds
    // measured; the spacing over all of them still shows the bursts.
    const bool burstsOnTheWhole = outcome.meanSpacingMs >= BurstWatch::BurstSpacingMs
        && outcome.frames >= qint64(BurstWatch::BurstFrames) * outcome.freshCycles;
    outcome.bursting = burstWatch.isBursting() || burstsOnTheWhole;
    outcome.burstSpacingMs
        = burstWatch.isBursting() ? burstWatch.burstSpacingMs() : outcome.meanSpacingMs;
    return beginStop(nowMs);
}

StreamProbe::Command StreamProbe::beginStop(qint64 nowMs)
{
    current = Phase::Stopping;
    return commandOf(acquisition.stopAndDrain(nowMs));
}

StreamProbe::Command StreamProbe::stopStep(const char *bytes, int count, qint64 nowMs)
{
    const AcquisitionCycle::Output out = acquisition.step(bytes, count, nowMs, nowMs);
    if (out.exchange.stopped)
        current = Phase::Done;
    return commandOf(out.exchange);
}
