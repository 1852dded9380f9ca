#pragma once

#include <QTimer>

// A timer of the precise type (millisecond accuracy, as the cycles need), a child of owner,
// its timeout connected to owner's slot. Not started.
template <typename Owner> QTimer *preciseTimer(Owner *owner, void (Owner::*slot)())
{
    auto *timer = new QTimer(owner);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, owner, slot);
    return timer;
}
