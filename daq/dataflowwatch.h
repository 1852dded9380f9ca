#pragma once

#include <QtGlobal>

// Whether valid frames are arriving while the receiver is told to stream. Silence is a
// second without an accepted frame; the first second after each start command is not
// silence, since the receiver needs a moment to begin. Times are milliseconds of one
// monotonic clock, given by the caller.
class DataFlowWatch
{
public:
    static constexpr qint64 SilenceMs = 1000;

    enum class Change { None, Stopped, Resumed };

    // The start command went out at nowMs.
    void started(qint64 nowMs);
    // One acquisition cycle at nowMs; frameAccepted when it took a new valid frame.
    Change cycle(bool frameAccepted, qint64 nowMs);
    bool isFlowing() const { return flowing; }

private:
    bool flowing = true;
    qint64 lastSignOfLifeMs = 0;
};
