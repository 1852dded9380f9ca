#include "streamprobe.h"

#include <algorithm>

namespace {

StreamProbe::Command commandOf(const ReceiverExchange::Commands &commands)
{
    StreamProbe::Command command;
    command.clearPort = commands.clearPort;
    command.command = ReceiverExchange::byteOf(commands.command);
    return command;
}

} // namespace

StreamProbe::Command StreamProbe::begin(qint64 nowMs)
{
    beganMs = nowMs;
    lastStartMs = nowMs;
    streamPosition = 0;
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
    // Every read moves the stream on, measured or not, so that its positions stay the port's.
    const receiver::ReadView read { bytes, count, streamPosition };
    streamPosition += count;
    switch (current) {
    case Phase::SerialNumber:
        return serialStep(read, nowMs);
    case Phase::Streaming:
        return streamStep(read, sinceMs, nowMs);
    case Phase::Stopping:
        return stopStep(read, nowMs);
    case Phase::Done:
        break;
    }
    return Command {};
}

StreamProbe::Command StreamProbe::serialStep(receiver::ReadView read, qint64 nowMs)
{
    // The wall clock only stamps records, which the probe does not send.
    const AcquisitionCycle::Output out = acquisition.step(read, nowMs, nowMs);
    if (out.observed.queryStarted)
        ++outcome.queries;
    // A garbled reply reads as 0: no number a run could carry.
    if (out.observed.serialNumberLearned && acquisition.serialNumber() != 0) {
        outcome.serialNumberKnown = true;
        outcome.serialNumber = acquisition.serialNumber();
    }
    if (receiver::isValidFrame(acquisition.lastFrame().data()))
        outcome.framesSeen = true;
    if (out.commands.receiver.command == ReceiverExchange::Command::Resume)
        lastStartMs = nowMs;
    const Command command = commandOf(out.commands.receiver);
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
    receiver::ReadView read, qint64 sinceMs, qint64 nowMs)
{
    const FrameCounter::Count got = frameCounter.feed(read.bytes, read.count);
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

StreamProbe::Command StreamProbe::stopStep(receiver::ReadView read, qint64 nowMs)
{
    const AcquisitionCycle::Output out = acquisition.step(read, nowMs, nowMs);
    if (out.observed.stopped)
        current = Phase::Done;
    return commandOf(out.commands.receiver);
}
