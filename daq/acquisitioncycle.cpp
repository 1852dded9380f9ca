#include "acquisitioncycle.h"

#include <algorithm>
#include <cstring>

namespace {

plateRawData_t zeroRawRecord()
{
    plateRawData_t r;
    r.timestamp = 0;
    r.values.fill(0.0f);
    r.statusCode = 0;
    r.auxCode = 0;
    r.signalA = 0;
    r.signalB = 0;
    r.activeA = 0;
    r.activeB = 0;
    r.serialNumber = 0;
    return r;
}

} // namespace

AcquisitionCycle::AcquisitionCycle()
    : rawData(zeroRawRecord())
    , calibratedData(updateCalibratedData(rawData))
{
    // B first, then A, as the start content has always been drawn.
    receiver::seedWindow(windowB);
    receiver::seedWindow(windowA);
}

void AcquisitionCycle::portOpened()
{
    portIsOpen = true;
    frameSinceOpen = false;
    streamInBuffer = 0;
    exchange.reset();
    // The receiver may be another one: its number is unknown until it has given it, so that
    // no record of it carries the previous receiver's.
    serialNumberIsKnown = false;
    serialNumberValue = 0;
    rawData.serialNumber = 0;
    calibratedData = updateCalibratedData(rawData);
    attemptsLeft = SerialNumberAttempts;
    serialQuerySchedule = SerialQuerySchedule();
}

void AcquisitionCycle::portClosed()
{
    portIsOpen = false;
    exchange.reset();
}

void AcquisitionCycle::started(qint64 nowMs)
{
    dataFlowWatch.started(nowMs);
    streamRestart.started(nowMs);
}

ReceiverExchange::Commands AcquisitionCycle::stopAndDrain(qint64 nowMs)
{
    return exchange.stopAndDrain(nowMs);
}

const plateCalibratedData_t &AcquisitionCycle::markReceiverError()
{
    rawData.statusCode = ReceiverErrorStatusCode;
    calibratedData = updateCalibratedData(rawData);
    return calibratedData;
}

bool AcquisitionCycle::applyGameStatus(const game::GameStatus &status)
{
    if (currentMode == Mode::ReceiverError)
        return false;
    if (status[1] == game::AcquireDataRequest)
        currentMode = Mode::AcquireData;
    const bool changed = currentMode != previousMode;
    previousMode = currentMode;
    return changed;
}

AcquisitionCycle::Output AcquisitionCycle::step(
    receiver::ReadView read, qint64 wallMs, qint64 nowMs)
{
    Output out;
    if (!portIsOpen)
        read.count = 0;
    // The exchange looks first: a reply it takes is kept out of the frame search.
    const ReceiverExchange::Step exchanged = exchange.step(read, nowMs);
    out.commands.receiver = exchanged.commands;
    out.observed.windowClosed = exchanged.observed.windowClosed;
    out.observed.bytesSinceQuery = exchanged.observed.bytesSinceQuery;
    out.observed.stopped = exchanged.observed.stopped;
    const bool frameAccepted = readLatestFrame(read, exchanged.observed.reply);

    // Until the first frame has been accepted there is nothing to decode.
    const bool decoded = receiver::isValidFrame(frame.data());
    if (decoded)
        rawData = decodeFrame(frame, wallMs);

    // A number learned here is carried from the next record on: this one was copied before.
    if (exchanged.observed.reply) {
        serialNumberValue = exchanged.observed.reply->serialNumber;
        serialNumberIsKnown = true;
        out.observed.serialNumberLearned = true;
    }
    if (out.observed.windowClosed && !serialNumberIsKnown && attemptsLeft > 0)
        serialQuerySchedule.failed(nowMs);
    if (decoded && out.commands.receiver.command == ReceiverExchange::Command::None
        && queryDue(nowMs)) {
        --attemptsLeft;
        out.commands.receiver = exchange.querySerialNumber(nowMs);
        out.observed.queryStarted = true;
    }

    watchDataFlow(frameAccepted, out, nowMs);
    restartIfSilent(frameAccepted, out, nowMs);
    out.observed.frameAccepted = frameAccepted;
    calibratedData = updateCalibratedData(rawData);
    out.record = calibratedData;
    return out;
}

bool AcquisitionCycle::queryDue(qint64 nowMs) const
{
    return !serialNumberIsKnown && attemptsLeft > 0 && frameSinceOpen && portIsOpen
        && exchange.phase() == ReceiverExchange::Phase::Idle && serialQuerySchedule.isDue(nowMs);
}

void AcquisitionCycle::watchDataFlow(bool frameAccepted, Output &out, qint64 nowMs)
{
    // The receiver is told to be quiet during an exchange, and given a second to begin after
    // its 'S': that is no silence.
    if (!portIsOpen || exchange.phase() != ReceiverExchange::Phase::Idle
        || out.commands.receiver.command != ReceiverExchange::Command::None)
        return;
    out.observed.flow = dataFlowWatch.cycle(frameAccepted, nowMs);
    if (out.observed.flow == DataFlowWatch::Change::Stopped)
        nextNameCheckMs = nowMs;
    if (!dataFlowWatch.isFlowing() && nowMs >= nextNameCheckMs) {
        out.commands.checkPortName = true;
        nextNameCheckMs = nowMs + NameCheckIntervalMs;
    }
}

void AcquisitionCycle::restartIfSilent(bool frameAccepted, Output &out, qint64 nowMs)
{
    if (frameAccepted)
        streamRestart.frameCame(nowMs);
    // A receiver in an exchange is silent on purpose, and one that is being stopped must stay
    // so; nothing goes out on top of another command.
    if (!portIsOpen || exchange.phase() != ReceiverExchange::Phase::Idle
        || out.commands.receiver.command != ReceiverExchange::Command::None
        || !streamRestart.isDue(nowMs))
        return;
    out.commands.receiver.command = ReceiverExchange::Command::Restart;
    out.observed.restartRetry = streamRestart.retried(nowMs);
}

bool AcquisitionCycle::readLatestFrame(
    receiver::ReadView read, const std::optional<ReplyScanner::Reply> &reply)
{
    const int count = read.count;
    // Nothing new: the search would find what it found last time.
    if (count <= 0)
        return false;
    // A receiver streaming back to back outruns ten frames per cycle; the older surplus is
    // dropped so that the frame we decode is the newest, not one from seconds ago.
    const int k = qMin(count, receiver::MaxReadPerCycle);
    receiver::appendToRollingBuffer(frameBuffer, read.bytes + (count - k), k);
    streamInBuffer = k == count ? qMin(streamInBuffer + k, receiver::RollingBufferSize) : k;
    // The buffer's last byte is the read's last: frameBuffer ends at stream position end().
    if (reply)
        blankReply(*reply, read.end());

    const int start = receiver::findNewestFrame(frameBuffer);
    if (start < 0)
        return false;
    std::copy_n(frameBuffer.data() + start, receiver::FrameSize, frame.begin());
    frameSinceOpen = true;
    // Only a frame completed by this read is news; an older one is the last one again.
    return start + receiver::FrameSize > receiver::RollingBufferSize - k;
}

void AcquisitionCycle::blankReply(const ReplyScanner::Reply &reply, qint64 bufferEnd)
{
    // Zeros hold no marker, so that no frame can be found across them. Of a reply split over
    // reads, its first bytes stand before this read's; of one in a read's dropped surplus,
    // nothing is in the buffer.
    const qint64 to = qMin(reply.end, bufferEnd);
    const qint64 from = qMax(reply.end - receiver::SerialReplySize, bufferEnd - streamInBuffer);
    if (from >= to)
        return;
    std::memset(frameBuffer.data() + (receiver::RollingBufferSize - (bufferEnd - from)), 0,
        size_t(to - from));
}

plateRawData_t AcquisitionCycle::decodeFrame(const receiver::Frame &decoded, qint64 wallMs)
{
    // The frame decoded is the last accepted one: a cycle without a new frame decodes the
    // previous frame again, with a new timestamp.
    plateRawData_t raw = rawData;
    raw.timestamp = wallMs;
    receiver::decodeFrameInto(decoded.data(), raw);
    receiver::pushSample(windowA, float(raw.signalA));
    raw.activeA = isWindowActive(windowA) ? 1 : 0;
    receiver::pushSample(windowB, float(raw.signalB));
    raw.activeB = isWindowActive(windowB) ? 1 : 0;
    raw.serialNumber = serialNumberValue;
    return raw;
}

bool AcquisitionCycle::isWindowActive(const receiver::ActivityWindow &window) const
{
    return receiver::isWindowActive(window, currentMode == Mode::AcquireData ? 0 : 1);
}

plateCalibratedData_t AcquisitionCycle::updateCalibratedData(const plateRawData_t &raw)
{
    return receiver::calibrate(raw);
}
