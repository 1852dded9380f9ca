/*
 * Doubles the wait with each retry up to a cap: 2 retries give 4000 ms, 3 or more 8000.
 */
#include "streamrestart.h"

qint64 StreamRestart::waitBefore(int retries)
{
    qint64 wait = FirstWaitMs;
    for (int i = 0; i < retries && wait < LongestWaitMs; ++i)
        wait *= 2;
    return qMin(wait, LongestWaitMs);
}

void StreamRestart::started(qint64 nowMs)
{
    sinceMs = nowMs;
    retryCount = 0;
}

int StreamRestart::retried(qint64 nowMs)
{
    sinceMs = nowMs;
    return ++retryCount;
}
