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
    streamEnd = 0;
    streamInBuffer = 0;
    exchange.reset();
    // The receiver may be another one: its number is asked again.
    serialNumberIsKnown = false;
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
}

ReceiverExchange::Step AcquisitionCycle::stopAndDrain(qint64 nowMs)
{
    return exchange.stopAndDrain(nowMs);
}

const plateCalibratedData_t &AcquisitionCycle::markReceiverError()
{
    rawData.statusCode = 155;
    calibratedData = updateCalibratedData(rawData);
    return calibratedData;
}

AcquisitionCycle::Output AcquisitionCycle::step(
    const char *bytes, int count, qint64 nowMs, qint64 wallMs)
{
    Output out;
    if (!portIsOpen)
        count = 0;
    // The exchange looks first: a reply it takes is kept out of the frame search.
    out.exchange = exchange.cycle(nowMs, bytes, count);
    const bool frameAccepted = readLatestFrame(bytes, count, out.exchange.reply);

    // Until the first frame has been accepted there is nothing to decode.
    const bool decoded = receiver::isValidFrame(frame.data());
    if (decoded)
        rawData = decodeFrame(frame, wallMs);

    // A number learned here is carried from the next record on: this one was copied before.
    if (out.exchange.reply) {
        serialNumberValue = out.exchange.reply->serialNumber;
        serialNumberIsKnown = true;
        out.serialNumberLearned = true;
    }
    if (out.exchange.windowClosed && !serialNumberIsKnown && attemptsLeft > 0)
        serialQuerySchedule.failed(nowMs);
    if (decoded && out.exchange.command == 0 && queryDue(nowMs)) {
        --attemptsLeft;
        out.exchange = exchange.querySerialNumber(nowMs);
        out.queryStarted = true;
    }

    watchDataFlow(nowMs, frameAccepted, out);
    calibratedData = updateCalibratedData(rawData);
    return out;
}

bool AcquisitionCycle::queryDue(qint64 nowMs) const
{
    return !serialNumberIsKnown && attemptsLeft > 0 && frameSinceOpen && portIsOpen
        && exchange.phase() == ReceiverExchange::Phase::Idle && serialQuerySchedule.isDue(nowMs);
}

void AcquisitionCycle::watchDataFlow(qint64 nowMs, bool frameAccepted, Output &out)
{
    // The receiver is told to be quiet during an exchange, and given a second to begin after
    // its 'S': that is no silence.
    if (!portIsOpen || exchange.phase() != ReceiverExchange::Phase::Idle
        || out.exchange.command != 0)
        return;
    out.flow = dataFlowWatch.cycle(nowMs, frameAccepted);
    if (out.flow == DataFlowWatch::Change::Stopped)
        nextNameCheckMs = nowMs;
    if (!dataFlowWatch.isFlowing() && nowMs >= nextNameCheckMs) {
        out.checkPortName = true;
        nextNameCheckMs = nowMs + NameCheckIntervalMs;
    }
}

bool AcquisitionCycle::readLatestFrame(
    const char *bytes, int count, const std::optional<ReplyScanner::Reply> &reply)
{
    // Nothing new: the search would find what it found last time.
    if (count <= 0)
        return false;
    // A receiver streaming back to back outruns ten frames per cycle; the older surplus is
    // dropped so that the frame we decode is the newest, not one from seconds ago.
    const int k = qMin(count, receiver::MaxReadPerCycle);
    receiver::appendToRollingBuffer(frameBuffer, bytes + (count - k), k);
    streamEnd += count;
    streamInBuffer = k == count ? qMin(streamInBuffer + k, receiver::RollingBufferSize) : k;
    if (reply)
        blankReply(*reply);

    const int start = receiver::findNewestFrame(frameBuffer);
    if (start < 0)
        return false;
    std::copy_n(frameBuffer.data() + start, receiver::FrameSize, frame.begin());
    frameSinceOpen = true;
    // Only a frame completed by this read is news; an older one is the last one again.
    return start + receiver::FrameSize > receiver::RollingBufferSize - k;
}

void AcquisitionCycle::blankReply(const ReplyScanner::Reply &reply)
{
    // Zeros hold no marker, so that no frame can be found across them. Of a reply split over
    // reads, its first bytes stand before this read's.
    const qint64 to = streamEnd - reply.bytesAfter;
    const qint64 from = qMax(to - receiver::SerialReplySize, streamEnd - streamInBuffer);
    if (from >= to)
        return;
    const qint64 bufferEnd = receiver::RollingBufferSize;
    std::memset(frameBuffer.data() + (bufferEnd - (streamEnd - from)), 0, size_t(to - from));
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
    return receiver::isWindowActive(window, mode);
}

plateCalibratedData_t AcquisitionCycle::updateCalibratedData(const plateRawData_t &raw)
{
    return receiver::calibrate(raw);
}
