#pragma once

#include <QtGlobal>

#include <functional>

// The worker's two clocks: monotonic milliseconds for its schedules and exchanges, milliseconds
// since the epoch for the records' time. Tests drive both.
struct BridgeClock
{
    std::function<qint64()> monotonicMs;
    std::function<qint64()> wallMs;

    // The system's clocks; the monotonic one counts from this call.
    static BridgeClock system();
};
