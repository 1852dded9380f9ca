#pragma once

#include "replyscanner.h"

#include <QtGlobal>

#include <optional>

// The receiver exchanges as steps of the acquisition cycle, never as waits inside one: the
// serial-number query ('P', the settling wait, a clear, 'Y', the reply window, 'S') and the stop
// handshake at the end of a run ('P' until the line is quiet, five passes at most). Each call
// says what to tell the receiver in that cycle; the times are milliseconds of one monotonic
// clock, given by the caller. Pure: no port, no clock of its own.
class ReceiverExchange
{
public:
    // After the query's 'P', at least this long, for the receiver to finish the frame it is
    // sending.
    static constexpr qint64 SettleMs = 500;
    // After 'Y': the query ends when the reply has come or this time is up. A reply that comes
    // later is still taken, up to the next query.
    static constexpr qint64 ReplyWindowMs = 500;
    // A reply whose own text holds "VE" is taken once the line has been quiet this long after
    // it: a frame starting there would have sent its last bytes long before (a driver's
    // latency timer holds bytes back 16 ms at most by default).
    static constexpr qint64 ReplyQuietMs = 50;
    // A stop pass: the line counts as quiet once a read finds nothing this long after its 'P';
    // after StopPassMs the next pass begins.
    static constexpr qint64 StopQuietAfterMs = 20;
    static constexpr qint64 StopPassMs = 120;
    static constexpr int StopPasses = 5;

    enum class Phase {
        Idle, // the receiver streams as told; a late reply may still be looked for
        Settling, // the query's 'P' is out
        AwaitingReply, // 'Y' is out, the reply window is open
        Stopping, // the stop handshake runs
        Stopped, // the stop handshake has ended
    };

    enum class Command {
        None,
        Stop, // 'P' that begins a serial-number query
        AskSerialNumber, // 'Y'
        Resume, // 'S' that ends a query
        StopPass, // 'P' of a pass of the stop handshake
        Restart, // 'S' again to a receiver that sends nothing
    };
    static char byteOf(Command command);

    // What to do to the receiver in one cycle.
    struct Commands
    {
        bool clearPort = false; // discard what waits in both directions, before the command
        Command command = Command::None;
    };
    // What the exchange saw in one cycle.
    struct Observations
    {
        bool windowClosed = false; // the query ended: its reply came, or the window is over
        qint64 bytesSinceQuery = 0; // with windowClosed: the bytes that came after the 'Y'
        std::optional<ReplyScanner::Reply> reply; // taken in this cycle's bytes
        bool stopped = false; // the stop handshake ended in this cycle
    };
    struct Step
    {
        Commands commands;
        Observations observed;
    };

    // A serial-number query begins: 'P'. An older reply is no longer looked for.
    Commands querySerialNumber(qint64 nowMs);
    // The stop handshake begins: 'P', its first pass.
    Commands stopAndDrain(qint64 nowMs);
    // One cycle at nowMs, after the cycle's read (none: count 0).
    Step step(receiver::ReadView read, qint64 nowMs);
    // The port has closed or opened again: nothing runs, nothing is looked for.
    void reset();

    Phase phase() const { return current; }
    bool isQuerying() const
    {
        return current == Phase::Settling || current == Phase::AwaitingReply;
    }
    bool isStopping() const { return current == Phase::Stopping || current == Phase::Stopped; }
    bool isListening() const { return scanner.isListening(); }

private:
    Phase current = Phase::Idle;
    qint64 phaseSinceMs = 0;
    qint64 lastBytesMs = 0; // the last read that brought bytes, in the reply window
    int stopPass = 0;
    ReplyScanner scanner;
};
