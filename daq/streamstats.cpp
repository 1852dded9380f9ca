/*
 * Keeps two sets of counters, the run's and the current minute's, and adds every event to both. An
 * absence still running exists only as its start time until receiverBack adds its length; upTo
 * puts the part so far into a copy, so the stored counters never count it twice. The text
 * functions format such copies.
 */
#include "streamstats.h"

#include <QStringList>

#include <algorithm>

namespace {

QString percent(qint64 part, qint64 whole)
{
    // With no datagrams there is no share to give, and the division would be by zero.
    if (whole <= 0)
        return QStringLiteral("-");
    return QString::number(100.0 * double(part) / double(whole), 'f', 1) + QLatin1Char('%');
}

QString perSecond(qint64 count, qint64 ms)
{
    if (ms <= 0)
        return QStringLiteral("-");
    return QString::number(1000.0 * double(count) / double(ms), 'f', 1);
}

QString countsText(const StreamStats::Counters &c)
{
    // One arg call with all nine texts replaces the markers in a single pass, so the percent sign
    // in an inserted text cannot be taken for part of a marker.
    return QStringLiteral("%1 datagrams, %2 with a new frame, longest interval %3 ms, "
                          "%4 frames/s received, %5 bytes discarded, receiver absent %6 times "
                          "(%7 ms), %8 reconnects, %9 serial queries")
        .arg(QString::number(c.datagrams), percent(c.freshDatagrams, c.datagrams),
            QString::number(c.longestIntervalMs), perSecond(c.framesReceived, c.untilMs - c.fromMs),
            QString::number(c.bytesDiscarded), QString::number(c.absences),
            QString::number(c.absentMs), QString::number(c.reconnects),
            QString::number(c.serialQueries));
}

} // namespace

void StreamStats::start(qint64 nowMs)
{
    run = Counters {};
    run.fromMs = nowMs;
    minute = run;
    lastDatagramMs = -1;
    absentSinceMs = -1;
}

void StreamStats::datagramSent(bool fresh, qint64 nowMs)
{
    ++run.datagrams;
    ++minute.datagrams;
    if (fresh) {
        ++run.freshDatagrams;
        ++minute.freshDatagrams;
    }
    // -1 means no datagram yet, so the first one gives no interval. Closing a minute keeps
    // lastDatagramMs: an interval across the boundary counts in the minute where it ends.
    if (lastDatagramMs >= 0) {
        const qint64 interval = nowMs - lastDatagramMs;
        run.longestIntervalMs = std::max(run.longestIntervalMs, interval);
        minute.longestIntervalMs = std::max(minute.longestIntervalMs, interval);
    }
    lastDatagramMs = nowMs;
}

void StreamStats::received(int frames, int bytesDiscarded)
{
    run.framesReceived += frames;
    minute.framesReceived += frames;
    run.bytesDiscarded += bytesDiscarded;
    minute.bytesDiscarded += bytesDiscarded;
}

void StreamStats::receiverLost(qint64 nowMs)
{
    // A repeated report keeps the first start time, so one absence is counted once.
    if (absentSinceMs >= 0)
        return;
    absentSinceMs = nowMs;
    ++run.absences;
    ++minute.absences;
}

void StreamStats::receiverBack(qint64 nowMs)
{
    if (absentSinceMs < 0)
        return;
    run.absentMs += nowMs - absentSinceMs;
    // The minute takes only the part since it began. Lost at 50000, minute closed at 60000, back
    // at 65000: the run gets 15000 ms, this minute 5000, and the closed one had its 10000 from
    // upTo.
    minute.absentMs += nowMs - std::max(absentSinceMs, minute.fromMs);
    absentSinceMs = -1;
    ++run.reconnects;
    ++minute.reconnects;
}

void StreamStats::serialQueryStarted()
{
    ++run.serialQueries;
    ++minute.serialQueries;
}

StreamStats::Counters StreamStats::upTo(Counters counters, qint64 nowMs) const
{
    counters.untilMs = nowMs;
    if (absentSinceMs >= 0)
        counters.absentMs += nowMs - std::max(absentSinceMs, counters.fromMs);
    return counters;
}

StreamStats::Counters StreamStats::closeMinute(qint64 nowMs)
{
    const Counters closed = upTo(minute, nowMs);
    // absentSinceMs stays set, so a minute can show absent time with 0 absences when the loss came
    // earlier.
    minute = Counters {};
    minute.fromMs = nowMs;
    return closed;
}

StreamStats::Counters StreamStats::total(qint64 nowMs) const
{
    return upTo(run, nowMs);
}

QString StreamStats::minuteText(const Counters &counters)
{
    return QStringLiteral("stream, last minute: ") + countsText(counters);
}

QString StreamStats::endText(const Ending &ending)
{
    switch (ending.why) {
    case RunEnd::WindowClosed:
        return QStringLiteral("the window was closed");
    case RunEnd::GameEnded:
        return QStringLiteral("the game ended with code %1").arg(ending.detail);
    case RunEnd::Signal:
        return QStringLiteral("signal %1").arg(ending.detail);
    case RunEnd::ReceiverErrorBox:
        return QStringLiteral("the receiver error box");
    case RunEnd::GameError:
        return QStringLiteral("a game error");
    }
    return QString();
}

QString StreamStats::runText(const Counters &counters, const Ending &ending)
{
    // Whole seconds, the rest dropped: 61999 ms gives 61.
    const qint64 seconds = (counters.untilMs - counters.fromMs) / 1000;
    return QStringLiteral("run summary, %1 s: %2; ended: %3; exit code %4: %5")
        .arg(QString::number(seconds), countsText(counters), endText(ending),
            QString::number(ending.exitCode), ending.exitMeaning);
}
