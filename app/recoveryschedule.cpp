/*
 * Decides from a few remembered times whether to list the ports or hand one over. It reads no
 * clock, so the caller must report every listing, folder change and handover.
 */
#include "recoveryschedule.h"

void RecoverySchedule::started()
{
    lastListedMs = -1;
    changedMs = -1;
    lastHandoverMs = -1;
    gone = false;
}

bool RecoverySchedule::listingDue(qint64 nowMs) const
{
    if (lastListedMs < 0)
        return true;
    if (changedMs >= 0 && nowMs - changedMs <= SettleMs)
        return true;
    // A listing that took 40 ms makes the next due 310 ms after it began: 40 * 8 = 320, less 10 of
    // slack.
    return nowMs - lastListedMs >= qMax(LookIntervalMs, lastCostMs * CostShare) - TimerSlackMs;
}

void RecoverySchedule::listed(qint64 startedMs, qint64 costMs)
{
    lastListedMs = startedMs;
    lastCostMs = qMax<qint64>(costMs, 0);
}

void RecoverySchedule::devicesChanged(qint64 nowMs)
{
    changedMs = nowMs;
}

bool RecoverySchedule::handoverDue(qint64 nowMs) const
{
    const qint64 spacing = gone ? GonePollMs - TimerSlackMs : HandoverSpacingMs;
    return lastHandoverMs < 0 || nowMs - lastHandoverMs >= spacing;
}

void RecoverySchedule::handedOver(qint64 nowMs)
{
    lastHandoverMs = nowMs;
}

void RecoverySchedule::deviceGone(bool deviceGone)
{
    gone = deviceGone;
}

bool RecoverySchedule::pollDue(qint64 nowMs) const
{
    return gone && handoverDue(nowMs);
}
