/*
 * Doubles the wait with each failure until a cap cuts it: 3 failures give 4000 ms, 6 give 30000
 * instead of 32000.
 */
#include "serialqueryschedule.h"

qint64 SerialQuerySchedule::waitAfterFailure(int failures)
{
    if (failures <= 0)
        return 0;
    qint64 wait = FirstWaitMs;
    for (int i = 1; i < failures && wait < LongestWaitMs; ++i)
        wait *= 2;
    return qMin(wait, LongestWaitMs);
}

void SerialQuerySchedule::failed(qint64 resumedAtMs)
{
    ++failureCount;
    dueAtMs = resumedAtMs + waitAfterFailure(failureCount);
}
