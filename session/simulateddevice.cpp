#include "simulateddevice.h"

#include "simframes.h"

#include <algorithm>
#include <cstring>

SimulatedDevice::SimulatedDevice(const SimulatedReceiverOptions &options, MonotonicClockUs clock)
    : options(options)
    , clock(std::move(clock))
    , serialReply(receiversim::encodeSerialReply(options.serialDigits, false))
{ }

bool SimulatedDevice::open(const QString &portName)
{
    if (opened)
        return true;
    const qint64 now = clock();
    if (pulled && now < pulledAtUs + options.pulledForMs * UsPerMs) {
        lastError = SerialError::NotFound;
        lastErrorString = QStringLiteral("the simulated receiver's cable is pulled");
        return false;
    }
    // A receiver just plugged in: idle until told to stream.
    name = portName;
    opened = true;
    pulled = false;
    openedAtUs = now;
    streaming = false;
    pendingStart = pendingEnd = 0;
    lastError = SerialError::None;
    lastErrorString.clear();
    return true;
}

void SimulatedDevice::close()
{
    opened = false;
}

bool SimulatedDevice::checkPull(qint64 nowUs)
{
    if (!pulled && options.pullAfterMs >= 0 && pullsDone < options.pulls
        && nowUs >= openedAtUs + options.pullAfterMs * UsPerMs) {
        pulled = true;
        ++pullsDone;
        pulledAtUs = nowUs;
        streaming = false;
        lastError = SerialError::Lost;
        lastErrorString = QStringLiteral("the simulated receiver's cable was pulled");
    }
    return pulled;
}

qint64 SimulatedDevice::read(char *out, qint64 maxBytes)
{
    const qint64 now = clock();
    if (!opened || checkPull(now))
        return -1;
    produce(now);
    const int part = int(std::min<qint64>(maxBytes, pendingEnd - pendingStart));
    std::memcpy(out, pending.data() + pendingStart, std::size_t(part));
    pendingStart += part;
    if (pendingStart == pendingEnd)
        pendingStart = pendingEnd = 0;
    return part;
}

bool SimulatedDevice::write(const char *data, qint64 size)
{
    const qint64 now = clock();
    if (!opened || checkPull(now))
        return false;
    // What was due before the command went out comes before its effect.
    produce(now);
    for (qint64 i = 0; i < size; ++i) {
        switch (data[i]) {
        case 'S':
        case 'C':
            if (!streaming) {
                streaming = true;
                streamStartUs = now;
                slotsDone = 0;
            }
            break;
        case 'P':
            streaming = false;
            break;
        case 'Y':
            if (options.answersSerialNumber)
                append(serialReply.constData(), serialReply.size());
            break;
        default:
            break;
        }
    }
    return true;
}

void SimulatedDevice::clear()
{
    if (!opened || pulled)
        return;
    produce(clock());
    pendingStart = pendingEnd = 0;
}

void SimulatedDevice::produce(qint64 nowUs)
{
    if (!streaming || nowUs < streamStartUs)
        return;
    // Slot 0 goes out the moment streaming starts.
    const qint64 dueSlots = (nowUs - streamStartUs) / FramePeriodUs + 1;
    const int room = (MaxBacklogBytes - (pendingEnd - pendingStart)) / receiversim::FrameSize;
    const qint64 put = std::min<qint64>(dueSlots - slotsDone, std::max(room, 0));
    for (qint64 i = 0; i < put; ++i) {
        const receiversim::Frame frame
            = receiversim::encodeFrame(receiversim::frameContent(++counter));
        append(frame.data(), int(frame.size()));
    }
    // Slots beyond the room are lost: the frames the port had no space for.
    slotsDone = dueSlots;
}

void SimulatedDevice::append(const char *bytes, int size)
{
    if (pendingEnd + size > int(pending.size())) {
        std::memmove(
            pending.data(), pending.data() + pendingStart, std::size_t(pendingEnd - pendingStart));
        pendingEnd -= pendingStart;
        pendingStart = 0;
    }
    if (pendingEnd + size > int(pending.size()))
        return;
    std::memcpy(pending.data() + pendingEnd, bytes, std::size_t(size));
    pendingEnd += size;
}
