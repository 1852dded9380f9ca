#pragma once

#include <QtGlobal>

#include <functional>

// Microseconds of one monotonic clock, from a start of the caller's choosing. Given to the
// session's devices so that tests drive time themselves.
using MonotonicClockUs = std::function<qint64()>;

constexpr qint64 UsPerMs = 1000;
