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

// Gives the threads that start from now on the platform's leanest event dispatcher, leaving
// the main thread's alone. On Linux that is Qt's own poll loop in place of glib's main
// context, which costs the 5 ms tick about half as many instructions; elsewhere Qt's choice
// already is the lean one and nothing changes. Call it first in main(), before any thread
// runs: it may set an environment variable.
void selectWorkerEventDispatcher();

// True when VELTRA_NO_REALTIME asks to skip the attempt.
bool realtimeDisabledByEnvironment();

// The priority asked for: modest, so that the machine stays usable (1 is the lowest
// real-time priority, 99 the highest).
constexpr int RealtimePriority = 10;
