#pragma once

#include "acquisitioncycle.h"
#include "burstwatch.h"
#include "framecounter.h"

#include <QtGlobal>

// The receiver's part of --diagnose, cycle by cycle: 'S', the first frames and the
// serial-number exchange as a run makes them, then a few seconds of streaming measured as the
// game would get it every 5 ms, then the stop handshake. Pure: the caller reads the port and
// writes what each step says; times are milliseconds of one monotonic clock.
class StreamProbe
{
public:
    static constexpr qint64 CycleMs = 5;
    // For the first frame and the serial-number exchange; a query that runs at its end is let
    // finish.
    static constexpr qint64 SerialPhaseMs = 4000;
    // How long the stream is measured.
    static constexpr qint64 StreamMs = 3000;
    // After the last 'S', before measuring: the receiver needs a moment to begin.
    static constexpr qint64 StartGraceMs = 100;

    enum class Phase { SerialNumber, Streaming, Stopping, Done };

    // What to tell the receiver in one step.
    struct Command
    {
        bool clearPort = false; // discard what waits in both directions, before the command
        char command = 0; // the byte to write, 0 for none
    };

    struct Result
    {
        bool framesSeen = false; // a frame came before the serial-number phase ended
        bool serialNumberKnown = false;
        qint32 serialNumber = 0;
        int queries = 0;
        qint64 measuredMs = 0;
        qint64 frames = 0;
        qint64 bytesDiscarded = 0;
        int cycles = 0;
        int freshCycles = 0; // cycles whose read brought a new frame
        double meanSpacingMs = 0.0; // of the reads that brought new frames
        bool bursting = false;
        double burstSpacingMs = 0.0;
    };

    // The port has opened: 'S'.
    Command begin(qint64 nowMs);
    // One cycle's read, count bytes (0 when nothing came).
    Command cycle(const char *bytes, int count, qint64 nowMs);
    Phase phase() const { return current; }
    const Result &result() const { return outcome; }

private:
    Command serialStep(receiver::ReadView read, qint64 nowMs);
    Command streamStep(receiver::ReadView read, qint64 sinceMs, qint64 nowMs);
    Command stopStep(receiver::ReadView read, qint64 nowMs);
    Command beginStop(qint64 nowMs);

    Phase current = Phase::SerialNumber;
    qint64 beganMs = 0;
    qint64 lastStartMs = 0;
    qint64 measureFromMs = -1;
    qint64 measuredSinceMs = 0; // the cycle before the first one measured
    qint64 previousCycleMs = 0;
    qint64 streamPosition = 0; // of the next read's first byte, counted from the open
    AcquisitionCycle acquisition;
    FrameCounter frameCounter;
    BurstWatch burstWatch;
    Result outcome;
};
