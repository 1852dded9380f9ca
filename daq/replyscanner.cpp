#include "replyscanner.h"

#include <QByteArray>

#include <cstring>

void ReplyScanner::start()
{
    listening = true;
    carried = 0;
    firstStart = 0;
    total = 0;
}

void ReplyScanner::stop()
{
    listening = false;
}

bool ReplyScanner::insideFrame(int start) const
{
    for (int s = qMax(0, start - FrameReach); s < start; ++s) {
        if (receiver::isValidFrame(work.data() + s))
            return true;
    }
    return false;
}

std::optional<qint32> ReplyScanner::replyAt(int start, bool alone) const
{
    const char *reply = work.data() + start;
    if (reply[0] != 'F' || reply[1] != '4')
        return std::nullopt;
    if (!alone) {
        for (int i = 12; i < 18; ++i) {
            if (reply[i] < '0' || reply[i] > '9')
                return std::nullopt;
        }
    }
    if (insideFrame(start))
        return std::nullopt;
    return receiver::parseSerialReply(QByteArray(reply, receiver::SerialReplySize));
}

std::optional<ReplyScanner::Reply> ReplyScanner::scan(receiver::ReadView read, bool windowOpen)
{
    if (!listening || read.count <= 0)
        return std::nullopt;
    const int count = qMin(read.count, MaxBytesPerScan);
    total += count;
    std::memcpy(work.data() + carried, read.bytes, size_t(count));
    const int length = carried + count;
    // work[i] stands at stream position workFrom + i.
    const qint64 workFrom = read.from - carried;
    for (int start = firstStart; start + receiver::SerialReplySize <= length; ++start) {
        // Exactly 42 bytes after the 'Y', within the window: the reply that came alone.
        const bool alone = windowOpen && start == 0 && total == receiver::SerialReplySize;
        if (const auto number = replyAt(start, alone)) {
            listening = false;
            return Reply { *number, workFrom + start + receiver::SerialReplySize };
        }
    }
    const int nextStart = qMax(firstStart, length - (receiver::SerialReplySize - 1));
    const int keepFrom = qMax(0, nextStart - FrameReach);
    std::memmove(work.data(), work.data() + keepFrom, size_t(length - keepFrom));
    carried = length - keepFrom;
    firstStart = nextStart - keepFrom;
    return std::nullopt;
}
