#pragma once

#include <QtGlobal>

// When the controller looks for a lost receiver again, and when it hands a listed one to the
// worker. Looks come often enough that a returning receiver is seen within a fraction of a
// second; a listing that costs much (it runs in the main thread, and enumerating the serial
// ports can take tens of milliseconds) is spaced so that it takes a small share of that
// thread, except just after a device folder changed, when the receiver is likely back. Times
// are milliseconds of one monotonic clock, given by the caller.
class RecoverySchedule
{
public:
    // The period of the look timer.
    static constexpr qint64 LookIntervalMs = 100;
    // A listing takes at most one part in this many of the time between two listings.
    static constexpr qint64 CostShare = 8;
    // After a device folder changed, every look lists for this long: the system needs a
    // moment to describe a new device (its USB ids) after its node appears.
    static constexpr qint64 SettleMs = 1000;
    // A port whose open keeps failing is handed to the worker again at most this often.
    static constexpr qint64 HandoverSpacingMs = 1000;
    // A port whose open found no device behind its name is tried this often instead: a
    // failed open of a missing device costs next to nothing, and the receiver's return is
    // seen within a few of these.
    static constexpr qint64 GonePollMs = 100;

    // The receiver was lost: the first look lists, and the first free port listed is handed
    // over at once.
    void started();
    // Whether the look at nowMs lists the ports.
    bool listingDue(qint64 nowMs) const;
    // A listing began at startedMs and took costMs.
    void listed(qint64 startedMs, qint64 costMs);
    // The look timer may fire a little early; a listing that is due this much later still is.
    static constexpr qint64 TimerSlackMs = 10;

    // A watched device folder changed at nowMs.
    void devicesChanged(qint64 nowMs);
    // Whether a listed, free receiver port is handed to the worker at nowMs.
    bool handoverDue(qint64 nowMs) const;
    void handedOver(qint64 nowMs);
    // The worker's open of the handed-over port found no device there (true), or failed for
    // another reason (false); a listing that leaves the port out also says false.
    void deviceGone(bool gone);
    // Whether a port named on the command line, whose device was gone, is tried at nowMs by
    // handing it over without a listing: the open itself tells whether it is back.
    bool pollDue(qint64 nowMs) const;

private:
    qint64 lastListedMs = -1; // -1: not since started()
    qint64 lastCostMs = 0;
    qint64 changedMs = -1; // -1: no change since started()
    qint64 lastHandoverMs = -1;
    bool gone = false;
};
