#pragma once

#include <QtGlobal>

// Whether new frames keep arriving in bursts: the USB-serial driver's latency timer (an FTDI
// adapter's is 16 ms unless set to 1) holds received bytes back and hands them over together,
// so that most 5 ms cycles find nothing new. Fed with every read of the receiver, it watches the
// spacing of the reads that brought new frames; it reports the finding once, when the bursts
// have persisted, and again when they have cleared. A receiver that simply sends few frames
// (one per read) is not bursting, nor is a stream that stops. Times are milliseconds of one
// monotonic clock, given by the caller.
class BurstWatch
{
public:
    // Reads with new frames this far apart or more, each bringing several frames, are bursts.
    static constexpr qint64 BurstSpacingMs = 8;
    // Further apart than this is a pause in the stream, not a burst.
    static constexpr qint64 PauseMs = 250;
    // Bursts, or their absence once found, must hold this long before it is said.
    static constexpr qint64 PersistMs = 2000;
    // Fewer frames than this in one read are a slow stream, not a burst.
    static constexpr int BurstFrames = 2;

    enum class Change { None, Found, Cleared };

    // One read at nowMs that brought newFrames complete frames (0 when it brought none).
    Change read(int newFrames, qint64 nowMs);

    bool isBursting() const { return bursting; }
    // The mean spacing of the reads with new frames seen so far (pauses left out); 0 before
    // there are two of them.
    double meanSpacingMs() const
    {
        return spacings ? double(spacingSumMs) / double(spacings) : 0.0;
    }
    // The same over the bursts behind the current finding, or that would make one.
    double burstSpacingMs() const
    {
        return burstSpacings ? double(burstSpacingSumMs) / double(burstSpacings) : 0.0;
    }

private:
    bool bursting = false;
    qint64 lastFreshMs = -1;
    bool previousWasBurst = false;
    qint64 evidenceSinceMs = -1; // bursts (or, while bursting, their absence) since then
    qint64 spacingSumMs = 0;
    qint64 spacings = 0;
    qint64 burstSpacingSumMs = 0;
    qint64 burstSpacings = 0;
};
