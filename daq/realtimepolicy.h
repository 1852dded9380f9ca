#pragma once

#include <QString>

// Gives the calling thread a real-time scheduling policy where the system permits it
// (root, CAP_SYS_NICE or an RLIMIT_RTPRIO grant) and leaves it as it is otherwise.
// Returns a one-line description of the policy the thread ended up with.
//
// Linux only; elsewhere the thread is left alone. Setting VELTRA_NO_REALTIME to anything
// but "0" or empty skips the attempt, so that both can be measured on the same machine.
QString applyRealtimePolicy();

// The priority asked for: modest, so that the machine stays usable (1 is the lowest
// real-time priority, 99 the highest).
constexpr int RealtimePriority = 10;
