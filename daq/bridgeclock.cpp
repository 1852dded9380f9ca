/*
 * Builds the clock pair; the monotonic function's copies share one timer and keep it alive.
 */
#include "bridgeclock.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <memory>

BridgeClock BridgeClock::system()
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    return { [started] { return started->elapsed(); },
        [] { return QDateTime::currentMSecsSinceEpoch(); } };
}
