/*
 * Searches a stream for a serial-number reply that may be split over reads. start() arms the
 * search, scan() joins a read to the tail kept in work[] and has judge() test the possible starts
 * in order, and settle() accepts a candidate still held back. Reads must follow one another
 * without a gap, since positions are derived from the kept tail.
 */
#include "replyscanner.h"

#include <QByteArray>

#include <cstring>

void ReplyScanner::start()
{
    listening = true;
    carried = 0;
    firstStart = 0;
    waiting = false;
    total = 0;
}

void ReplyScanner::stop()
{
    listening = false;
}

ReplyScanner::Verdict ReplyScanner::judge(int start, int length) const
{
    const char *reply = work.data() + start;
    if (reply[0] != 'F' || reply[1] != '4'
        || !receiver::parseSerialReply(
            QByteArray::fromRawData(reply, receiver::SerialReplySize)))
        return Verdict::None;
    // A frame that began before the reply, broken or not: its 42 bytes run into the reply.
    for (int s = qMax(0, start - FrameReach); s < start; ++s) {
        if (work[size_t(s)] == 'V' && work[size_t(s) + 1] == 'E')
            return Verdict::None;
    }
    // A frame that begins inside the reply is one when its trailer is in place.
    Verdict verdict = Verdict::Reply;
    // Bytes 0 and 1 are "F4", and the last pair inside the reply is 40 and 41.
    for (int s = start + 2; s < start + receiver::SerialReplySize - 1; ++s) {
        if (work[size_t(s)] != 'V' || work[size_t(s) + 1] != 'E')
            continue;
        // With the reply at 0 and a "VE" at 20, the trailer can be checked only once 62 bytes are
        // there.
        if (s + receiver::FrameSize > length)
            verdict = Verdict::Waiting;
        else if (receiver::isValidFrame(work.data() + s))
            return Verdict::None;
    }
    return verdict;
}

qint32 ReplyScanner::numberAt(int start) const
{
    // Raw data: the reply is looked at where it stands, nothing is copied.
    return *receiver::parseSerialReply(
        QByteArray::fromRawData(work.data() + start, receiver::SerialReplySize));
}

std::optional<ReplyScanner::Reply> ReplyScanner::settle()
{
    if (!listening || !waiting)
        return std::nullopt;
    listening = false;
    waiting = false;
    return Reply { numberAt(firstStart), workFrom + firstStart + receiver::SerialReplySize };
}

std::optional<ReplyScanner::Reply> ReplyScanner::scan(receiver::ReadView read)
{
    if (!listening || read.count <= 0)
        return std::nullopt;
    const int count = qMin(read.count, MaxBytesPerScan);
    total += count;
    std::memcpy(work.data() + carried, read.bytes, size_t(count));
    const int length = carried + count;
    // work[i] stands at stream position workFrom + i.
    workFrom = read.from - carried;
    waiting = false;
    int start = firstStart;
    for (; start + receiver::SerialReplySize <= length; ++start) {
        const Verdict verdict = judge(start, length);
        if (verdict == Verdict::Reply) {
            // The kept tail is not updated on this path; start() resets it before the next search.
            listening = false;
            return Reply { numberAt(start), workFrom + start + receiver::SerialReplySize };
        }
        if (verdict == Verdict::Waiting) {
            waiting = true;
            // Later starts stay untried, so the candidate remains at firstStart for settle() or a
            // fresh judgement after the next read.
            break;
        }
    }
    // The 41 bytes before the next start stay, because a frame beginning there would rule it out.
    // For 100 bytes without a candidate, start ends at 59, keepFrom is 18, carried 82 and
    // firstStart 41.
    const int keepFrom = qMax(0, start - FrameReach);
    std::memmove(work.data(), work.data() + keepFrom, size_t(length - keepFrom));
    carried = length - keepFrom;
    firstStart = start - keepFrom;
    workFrom += keepFrom;
    return std::nullopt;
}
