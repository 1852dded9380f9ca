#pragma once

#include <QtGlobal>

// When to ask a silent receiver again to stream. A receiver that missed its 'S' (powering up, a
// noisy cable) sends nothing until it is asked again: a second without a frame after a start
// command or the last frame, the moment the bridge shows "No data", the 'S' is sent again, then
// after 2, 4 and 8 s, and every 8 s while the silence lasts. A frame or a new start command
// begins the count afresh. Times are milliseconds of one monotonic clock, given by the caller.
class StreamRestart
{
public:
    static constexpr qint64 FirstWaitMs = 1000;
    static constexpr qint64 LongestWaitMs = 8000;

    // The silence owed before the retry that follows retries earlier ones.
    static qint64 waitBefore(int retries);

    // A start command went out at nowMs.
    void started(qint64 nowMs);
    // A frame came at nowMs.
    void frameCame(qint64 nowMs) { started(nowMs); }
    bool isDue(qint64 nowMs) const { return nowMs - sinceMs >= waitBefore(retryCount); }
    // The 'S' was sent again at nowMs; the number of retries since the last frame.
    int retried(qint64 nowMs);
    int retries() const { return retryCount; }

private:
    qint64 sinceMs = 0;
    int retryCount = 0;
};
