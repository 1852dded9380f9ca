/*
 * Turns accepted frames and elapsed time into one change per transition.
 */
#include "dataflowwatch.h"

void DataFlowWatch::started(qint64 nowMs)
{
    lastSignOfLifeMs = nowMs;
}

DataFlowWatch::Change DataFlowWatch::cycle(bool frameAccepted, qint64 nowMs)
{
    if (frameAccepted) {
        lastSignOfLifeMs = nowMs;
        if (flowing)
            return Change::None;
        flowing = true;
        return Change::Resumed;
    }
    // With the last frame at 5000, 5999 still counts as flowing and 6000 gives Stopped.
    if (!flowing || nowMs - lastSignOfLifeMs < SilenceMs)
        return Change::None;
    flowing = false;
    return Change::Stopped;
}
