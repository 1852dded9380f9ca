#pragma once

#include <QString>

// Gives the calling thread what a steady 5 ms tick needs where the system permits it and
// leaves it as it is otherwise. Returns a one-line description of what the thread ended up
// with. On Unix that is the real-time policy SCHED_FIFO (root, CAP_SYS_NICE or an
// RLIMIT_RTPRIO grant); on Windows the time-critical thread priority, and a timer
// resolution that Windows keeps while the window is hidden.
//
// Setting VELTRA_NO_REALTIME to anything but "0" or empty skips the attempt, so that both
// can be measured on the same machine.
QString applyRealtimePolicy();

// True when VELTRA_NO_REALTIME asks to skip the attempt.
bool realtimeDisabledByEnvironment();

// The priority asked for: modest, so that the machine stays usable (1 is the lowest
// real-time priority, 99 the highest).
constexpr int RealtimePriority = 10;
