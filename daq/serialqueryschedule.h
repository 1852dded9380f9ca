#pragma once

#include <QtGlobal>

// When the next serial-number query may run. The receiver is stopped for about a second by
// each query, so after a failed one acquisition resumes at once and the next query waits for
// a stretch of live streaming: 1 s after the first failure, doubling after each further one,
// never more than 30 s. Times are milliseconds of one monotonic clock, given by the caller.
class SerialQuerySchedule
{
public:
    static constexpr qint64 FirstWaitMs = 1000;
    static constexpr qint64 LongestWaitMs = 30000;

    // The streaming time owed after the failures-th failed query (1 for the first).
    static qint64 waitAfterFailure(int failures);

    // The first query is due at once.
    bool isDue(qint64 nowMs) const { return nowMs >= dueAtMs; }
    // A query failed and acquisition resumed at resumedAtMs.
    void failed(qint64 resumedAtMs);
    int failures() const { return failureCount; }

private:
    int failureCount = 0;
    qint64 dueAtMs = 0;
};
