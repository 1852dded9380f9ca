#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// What the game gets from the bridge, counted per minute and over the whole run: datagrams, the
// share that carried a frame not sent before, the longest interval between two, the frames and
// stray bytes received, the receiver's absences, reconnects and serial-number queries. Every
// update is a few integer operations on fixed counters, so the acquisition cycle can make them;
// only the texts allocate. Times are milliseconds of one monotonic clock, given by the caller.
class StreamStats
{
public:
    // The one-line summary is due this often.
    static constexpr qint64 MinuteMs = 60000;

    // Why a run ended.
    enum class RunEnd {
        WindowClosed,
        GameEnded, // with the game's exit code
        Signal, // with the signal's number
        ReceiverErrorBox,
        GameError, // the game could not be started, or crashed
    };

    struct Counters
    {
        qint64 fromMs = 0;
        qint64 untilMs = 0;
        qint64 datagrams = 0;
        qint64 freshDatagrams = 0; // carried a frame that no earlier datagram carried
        qint64 longestIntervalMs = 0; // between two datagrams
        qint64 framesReceived = 0;
        qint64 bytesDiscarded = 0; // received, but part of no frame
        int absences = 0; // the receiver was lost
        qint64 absentMs = 0; // within fromMs..untilMs
        int reconnects = 0;
        int serialQueries = 0;
    };

    struct Ending
    {
        RunEnd why = RunEnd::WindowClosed;
        int detail = 0; // GameEnded: the exit code; Signal: the signal's number
        int exitCode = 0; // the bridge's
        QString exitMeaning; // what that exit code means, as --help says it
    };

    // Counting begins: the run's and the first minute's start.
    void start(qint64 nowMs);
    // A datagram went to the game; fresh when it carried a frame no earlier one carried.
    void datagramSent(bool fresh, qint64 nowMs);
    // What one read of the receiver brought.
    void received(int frames, int bytesDiscarded);
    void receiverLost(qint64 nowMs);
    // The receiver is back after a loss: a reconnect.
    void receiverBack(qint64 nowMs);
    void serialQueryStarted();

    bool minuteDue(qint64 nowMs) const { return nowMs - minute.fromMs >= MinuteMs; }
    // The minute's counters up to nowMs; the next minute begins there.
    Counters closeMinute(qint64 nowMs);
    // The run's counters up to nowMs.
    Counters total(qint64 nowMs) const;
    bool receiverAbsent() const { return absentSinceMs >= 0; }

    // "stream, last minute: ...", one line.
    static QString minuteText(const Counters &counters);
    // The run summary: the counters and why the run ended, with what the exit code means.
    static QString runText(const Counters &counters, const Ending &ending);
    // "the window was closed", "the game ended with code 4", ...
    static QString endText(const Ending &ending);

private:
    // counters up to nowMs, with an absence still running counted up to nowMs.
    Counters upTo(Counters counters, qint64 nowMs) const;

    Counters run;
    Counters minute;
    qint64 lastDatagramMs = -1;
    qint64 absentSinceMs = -1;
};
Q_DECLARE_METATYPE(StreamStats::Counters)
