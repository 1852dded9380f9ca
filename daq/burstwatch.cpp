#include "burstwatch.h"

BurstWatch::Change BurstWatch::read(int newFrames, qint64 nowMs)
{
    if (newFrames <= 0)
        return Change::None;
    const qint64 sinceMs = lastFreshMs;
    lastFreshMs = nowMs;
    if (sinceMs < 0)
        return Change::None;
    const qint64 spacing = nowMs - sinceMs;
    if (spacing > PauseMs) {
        previousWasBurst = false;
        // Nothing is known about the spacing across a pause: the evidence starts again.
        evidenceSinceMs = -1;
        return Change::None;
    }
    const bool burst = spacing >= BurstSpacingMs && newFrames >= BurstFrames;
    // A burst that straddles a read comes in two reads: its tail is part of it.
    const bool tail = !burst && previousWasBurst && spacing < BurstSpacingMs;
    previousWasBurst = burst;
    if (tail)
        return Change::None;
    spacingSumMs += spacing;
    ++spacings;

    if (burst) {
        if (!bursting && evidenceSinceMs < 0) {
            evidenceSinceMs = sinceMs;
            burstSpacingSumMs = 0;
            burstSpacings = 0;
        }
        burstSpacingSumMs += spacing;
        ++burstSpacings;
    }
    // Bursting or not, the evidence is for a change of the finding; anything else resets it.
    const bool evidence = bursting ? !burst : burst;
    if (!evidence) {
        evidenceSinceMs = -1;
        return Change::None;
    }
    if (evidenceSinceMs < 0)
        evidenceSinceMs = sinceMs;
    if (nowMs - evidenceSinceMs < PersistMs)
        return Change::None;
    evidenceSinceMs = -1;
    bursting = !bursting;
    return bursting ? Change::Found : Change::Cleared;
}
