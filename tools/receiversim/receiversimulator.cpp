/*
 * Plays the receiver on the master end of a pseudo-terminal, in one thread around ppoll. Each pass
 * of run() sleeps until a descriptor is ready or the earliest deadline from nextWakeUp() is
 * reached, then handles stdin, host commands, pending output, unplugging, replugging, silence and
 * due frames, in that order. Whatever goes to the host is queued in m_output as whole segments and
 * written by flushOutput() alone, which keeps frames, noise and replies from cutting into each
 * other. Frame times are computed from an anchor and a slot number, which are set anew on a start,
 * after a long stall and after a silence.
 */
#include "receiversimulator.h"

#include "framewritelog.h"
#include "pseudoterminal.h"
#include "simframes.h"
#include "slavelink.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr qint64 NsPerSecond = 1000000000;
// Further behind than this (the process was stopped, or the machine stalled), the missed
// slots are given up instead of being written as one burst.
constexpr qint64 MaxLagNs = 100000000;
// A host sends one 'Y' at a time; more unanswered ones than this are not worth keeping.
constexpr int MaxQueuedReplies = 8;

qint64 monotonicNs()
{
    // The monotonic clock does not jump when the system time is set, so deadlines kept from
    // earlier passes stay valid.
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * NsPerSecond + now.tv_nsec;
}

} // namespace

ReceiverSimulator::ReceiverSimulator(
    const SimOptions &options, PseudoTerminal &terminal, SlaveLink &link, FrameWriteLog &writeLog)
    : m_options(options)
    , m_terminal(terminal)
    , m_link(link)
    , m_writeLog(writeLog)
    , m_periodNs(double(NsPerSecond) / options.rateHz)
    , m_serialDigits(options.serialDigits)
{ }

// Returns when stdin ends, the stop flag is set or ppoll fails with something other than EINTR;
// the last recorded write times are flushed on each of these ways out.
void ReceiverSimulator::run(
    const volatile std::sig_atomic_t *stopRequested, const sigset_t &pollMask)
{
    m_lastLogFlushNs = monotonicNs();
    if (m_options.startStreaming)
        startStreaming(m_lastLogFlushNs);

    bool stdinOpen = true;
    while (stdinOpen && *stopRequested == 0) {
        qint64 now = monotonicNs();
        pollfd fds[2];
        fds[0] = { STDIN_FILENO, POLLIN, 0 };
        nfds_t count = 1;
        // After an error or hang-up the master is left out of the poll for 10 ms, since it would
        // report the same condition again at once.
        const bool watchMaster = m_terminal.isOpen() && now >= m_masterQuietUntilNs;
        if (watchMaster) {
            // POLLOUT is asked for only while bytes wait; an idle line is writable nearly all the
            // time and would end every ppoll immediately.
            const short events = short(POLLIN | (m_output.empty() ? 0 : POLLOUT));
            fds[1] = { m_terminal.masterFd(), events, 0 };
            count = 2;
        }

        const qint64 wakeUp = nextWakeUp(now);
        timespec timeout {};
        if (wakeUp >= 0) {
            const qint64 wait = std::max<qint64>(0, wakeUp - now);
            timeout.tv_sec = time_t(wait / NsPerSecond);
            timeout.tv_nsec = long(wait % NsPerSecond);
        }
        // With no deadline pending the wait has no timeout. A signal ends it with EINTR; the pass
        // is still completed, and then the loop condition sees the flag.
        const int ready = ::ppoll(fds, count, wakeUp >= 0 ? &timeout : nullptr, &pollMask);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "veltra-receiver-sim: poll: %s\n", std::strerror(errno));
            break;
        }
        // Read again because ppoll may have slept; the steps below share this one instant.
        now = monotonicNs();

        if (ready > 0 && fds[0].revents != 0)
            stdinOpen = readStdin();

        // fds[1] is filled in only when count is 2.
        if (ready > 0 && count == 2 && m_terminal.isOpen()) {
            const short revents = fds[1].revents;
            // Input goes before the hang-up: bytes the host wrote before closing are still read,
            // and readCommands() starts the quiet time itself if the read fails.
            if (revents & POLLIN)
                readCommands(now);
            else if (revents & (POLLHUP | POLLERR))
                m_masterQuietUntilNs = now + 10000000;
            if ((revents & POLLOUT) && m_terminal.isOpen())
                flushOutput();
        }

        // Unplugging goes before the frames, so none is sent once its time has come. With a replug
        // delay of 0 both happen in this same pass.
        if (m_unplugAtNs >= 0 && !m_unplugged && now >= m_unplugAtNs)
            unplug(now);
        if (m_replugAtNs >= 0 && now >= m_replugAtNs)
            replug(now);
        updateSilence(now);
        if (m_streaming && !m_silent)
            emitDueFrames(now);
        if (m_writeLog.hasUnflushed() && now - m_lastLogFlushNs >= NsPerSecond) {
            m_writeLog.flush();
            m_lastLogFlushNs = now;
        }
    }
    m_writeLog.flush();
}

// What arrives on stdin is thrown away; only its end matters. A parent that closes the pipe, or
// exits, thereby ends the run.
bool ReceiverSimulator::readStdin()
{
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0)
        return true;
    return got < 0 && (errno == EINTR || errno == EAGAIN);
}

void ReceiverSimulator::readCommands(qint64 now)
{
    char buffer[256];
    while (m_terminal.isOpen()) {
        const ssize_t got = ::read(m_terminal.masterFd(), buffer, sizeof buffer);
        if (got > 0) {
            for (ssize_t i = 0; i < got && m_terminal.isOpen(); ++i)
                handleCommand(buffer[i], now);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN)
            m_masterQuietUntilNs = now + 10000000;
        return;
    }
}

// The command is printed before it is acted on, so its line precedes the reply line it may cause.
// A 'P' stops new frames but leaves m_output alone, so a frame half out is still completed.
void ReceiverSimulator::handleCommand(char byte, qint64 now)
{
    printEvent(receiversim::commandLogLine(byte));
    switch (byte) {
    case 'S':
    case 'C':
        startStreaming(now);
        break;
    case 'P':
        if (!m_options.ignoreStop)
            m_streaming = false;
        break;
    case 'Y':
        answerSerialRequest();
        break;
    default:
        break;
    }
}

void ReceiverSimulator::startStreaming(qint64 now)
{
    // A deadline already set is kept, so repeating 'S' does not put it off: armed at 10 s for 5 s
    // later, it stays at 15 s.
    if (m_unplugAtNs < 0 && mayUnplug())
        m_unplugAtNs = now + qint64(std::llround(m_options.unplugAfterSeconds * NsPerSecond));
    if (m_silentAtNs < 0 && m_options.silentAfterSeconds >= 0.0)
        m_silentAtNs = now + qint64(std::llround(m_options.silentAfterSeconds * NsPerSecond));
    // A start while streaming must not move the anchor, or each repeated 'S' would shift the frame
    // times.
    if (m_streaming)
        return;
    m_streaming = true;
    m_anchorNs = now;
    m_slot = 0;
    m_nextBurstNs = now + burstNs();
}

void ReceiverSimulator::answerSerialRequest()
{
    if (m_options.noSerialReply || m_silent) {
        printEvent("reply none");
        return;
    }
    // Only replies count here, not frames or noise: with eight waiting, the ninth request gets
    // none.
    const auto queued = std::count_if(m_output.begin(), m_output.end(),
        [](const Segment &s) { return s.kind == SegmentKind::Reply; });
    if (queued >= MaxQueuedReplies) {
        printEvent("reply none");
        return;
    }
    Segment reply;
    reply.kind = SegmentKind::Reply;
    reply.bytes = receiversim::encodeSerialReply(m_serialDigits, m_options.badSerialReply);
    if (m_options.serialReplyLineEnd)
        reply.bytes += "\r\n";
    reply.logLine = m_options.badSerialReply ? "reply bad" : "reply serial";
    // Queued behind whatever frame is half out, so the reply never splits a frame.
    m_output.push_back(reply);
    flushOutput();
}

// Flushed line by line, because stdout into a pipe is otherwise held back until its buffer fills.
// The optional time is wall-clock nanoseconds, not the monotonic time of the write log.
void ReceiverSimulator::printEvent(const QByteArray &line) const
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    if (m_options.eventTimes) {
        timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(stdout, " @%lld", qint64(now.tv_sec) * NsPerSecond + now.tv_nsec);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

qint64 ReceiverSimulator::frameDeadline() const
{
    // Multiplying from the anchor and rounding last keeps errors from adding up. At 900 frames/s
    // the period is 1111111.1 ns: slot 9 falls on 10000000 ns, while nine rounded periods would
    // give 9999999.
    return m_anchorNs + qint64(std::llround(double(m_slot) * m_periodNs));
}

qint64 ReceiverSimulator::burstNs() const
{
    return qint64(m_options.burstMs) * 1000000;
}

// The first handover at or after deadline, by rounding the division up. With the next handover at
// 100 ms and 16 ms between them, deadlines of 101 and 116 ms both give 116. burstMs must be above
// 0, which the caller checks.
qint64 ReceiverSimulator::handoverOf(qint64 deadline) const
{
    if (deadline <= m_nextBurstNs)
        return m_nextBurstNs;
    const qint64 later = (deadline - m_nextBurstNs + burstNs() - 1) / burstNs();
    return m_nextBurstNs + later * burstNs();
}

void ReceiverSimulator::emitDueFrames(qint64 now)
{
    if (m_options.burstMs > 0) {
        if (now < m_nextBurstNs)
            return;
        // The next handover stays on its grid, also after a handover with nothing due.
        while (m_nextBurstNs <= now)
            m_nextBurstNs += burstNs();
    }
    // Lateness of the oldest slot not yet sent. With bursts it includes the wait for the handover:
    // after a start with 16 ms bursts, slot 0 is already 16 ms late at the first one.
    const qint64 lateNs = now - frameDeadline();
    if (m_options.stallReportMs >= 0.0 && double(lateNs) > m_options.stallReportMs * 1e6)
        printEvent("stall");
    // For example, 250 ms late at 1000 frames/s: 250 slots are counted as skipped and slot 0 is
    // due now, so a single frame goes out instead of a burst.
    if (lateNs > MaxLagNs) {
        const auto missed = qint64(double(lateNs) / m_periodNs);
        m_skipped += quint64(missed);
        m_anchorNs = now;
        m_slot = 0;
    }
    // now stays fixed, so the loop catches up on the slots due at this instant and ends.
    while (m_streaming && m_terminal.isOpen() && now >= frameDeadline()) {
        emitFrame();
        ++m_slot;
    }
}

void ReceiverSimulator::emitFrame()
{
    flushOutput();
    if (!m_output.empty()) {
        // The reader lags: this slot's frame is lost, as it would be on the real link.
        ++m_skipped;
        return;
    }
    Segment frame;
    frame.kind = SegmentKind::Frame;
    // Raised only for a frame that is really queued; a slot skipped above uses up no counter.
    frame.counter = ++m_lastCounter;
    const receiversim::Frame bytes
        = receiversim::encodeFrame(receiversim::frameContent(frame.counter));
    frame.bytes = QByteArray(bytes.data(), int(bytes.size()));
    m_output.push_back(frame);
    if (m_options.garbage) {
        Segment noise;
        noise.kind = SegmentKind::Noise;
        noise.bytes = receiversim::noiseBurst(m_noiseState);
        if (!noise.bytes.isEmpty())
            m_output.push_back(noise);
    }
    flushOutput();
}

void ReceiverSimulator::flushOutput()
{
    while (!m_output.empty() && m_terminal.isOpen()) {
        Segment &head = m_output.front();
        const ssize_t wrote = ::write(m_terminal.masterFd(), head.bytes.constData() + head.written,
            std::size_t(head.bytes.size() - head.written));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                std::fprintf(stderr, "veltra-receiver-sim: write: %s\n", std::strerror(errno));
                m_output.clear();
            }
            return;
        }
        // After a short write the segment stays in front with its position, and the rest follows
        // on a later call, for instance on POLLOUT.
        head.written += int(wrote);
        if (head.written < head.bytes.size())
            return;
        // Recorded once the last byte is accepted, so the logged time is the end of the frame's
        // write. Noise leaves no trace in either log.
        if (head.kind == SegmentKind::Frame)
            m_writeLog.record(head.counter, monotonicNs());
        else if (head.kind == SegmentKind::Reply)
            printEvent(head.logLine);
        m_output.pop_front();
    }
}

// With replugCount 2, pulls 0 and 1 allow another unplug and 2 does not: two pulls, each followed
// by a replug. Without a replug time there is just the first pull.
bool ReceiverSimulator::mayUnplug() const
{
    if (m_options.unplugAfterSeconds < 0.0)
        return false;
    if (m_pulls == 0)
        return true;
    // After the last replug the receiver stays: the run ends plugged in.
    return m_options.replugAfterSeconds >= 0.0
        && (m_options.replugCount == SimOptions::Forever || m_pulls < m_options.replugCount);
}

void ReceiverSimulator::unplug(qint64 now)
{
    // Dropped, or the rest of a half-written frame would open the stream of the next device.
    m_output.clear();
    m_streaming = false;
    m_unplugged = true;
    ++m_pulls;
    m_terminal.close();
    // The device node is gone now; a link left behind would point nowhere.
    m_link.remove();
    printEvent("unplug");
    if (m_options.replugAfterSeconds >= 0.0)
        m_replugAtNs = now + qint64(std::llround(m_options.replugAfterSeconds * NsPerSecond));
}

void ReceiverSimulator::replug(qint64 now)
{
    // Cleared before the attempt, so a replug is tried once; if open() fails the terminal stays
    // closed while the loop goes on.
    m_replugAtNs = -1;
    // A new pair, as a replugged adapter is a new device; whoever still holds the old slave
    // keeps a hung-up line.
    if (!m_terminal.open()) {
        std::fprintf(
            stderr, "veltra-receiver-sim: replug: %s\n", m_terminal.errorText().constData());
        return;
    }
    // Renamed into place, as udev recreates its by-id links: a host polling the path sees it
    // missing or whole, never half made. Announced only once the link is there to be opened.
    if (!m_options.linkPath.isEmpty()
        && !m_link.create(QFile::encodeName(m_options.linkPath), m_terminal.slavePath()))
        std::fprintf(
            stderr, "veltra-receiver-sim: replug: --link: %s\n", m_link.errorText().constData());
    // A receiver just switched on: idle until told to start, its unplug timer not yet armed.
    m_unplugged = false;
    m_unplugAtNs = -1;
    m_masterQuietUntilNs = 0;
    m_serialDigits = m_options.replugSerialDigits;
    printEvent("replug " + m_terminal.slavePath());
    if (m_options.startStreaming)
        startStreaming(now);
}

void ReceiverSimulator::updateSilence(qint64 now)
{
    if (!m_silent && m_silentAtNs >= 0 && now >= m_silentAtNs) {
        m_silent = true;
        m_silentAtNs = -1;
        // Without a duration m_resumeAtNs stays unset and the silence lasts. m_streaming is left
        // on throughout, which lets the stream continue by itself afterwards.
        if (m_options.silentForSeconds >= 0.0)
            m_resumeAtNs = now + qint64(std::llround(m_options.silentForSeconds * NsPerSecond));
        printEvent("silent");
    } else if (m_silent && m_resumeAtNs >= 0 && now >= m_resumeAtNs) {
        m_silent = false;
        m_resumeAtNs = -1;
        // The frames of the silence were never sent; the stream picks up from now.
        m_anchorNs = now;
        m_slot = 0;
        printEvent("resume");
    }
}

// Gives the earliest pending deadline, or -1 for none. Each timed step in run() needs its entry
// here under a matching condition: one left out is acted on late, and one that stays in the past
// makes ppoll return at once, over and over.
qint64 ReceiverSimulator::nextWakeUp(qint64 now) const
{
    qint64 wakeUp = -1;
    const auto consider = [&wakeUp](qint64 at) {
        if (wakeUp < 0 || at < wakeUp)
            wakeUp = at;
    };
    // With bursts the loop sleeps until the handover, not the frame's own time, as emitDueFrames()
    // would send nothing before it.
    if (m_streaming && !m_silent && m_terminal.isOpen())
        consider(m_options.burstMs > 0 ? handoverOf(frameDeadline()) : frameDeadline());
    if (m_silentAtNs >= 0)
        consider(m_silentAtNs);
    if (m_resumeAtNs >= 0)
        consider(m_resumeAtNs);
    // m_unplugAtNs keeps its past value until the replug, so m_unplugged has to rule it out here.
    if (m_unplugAtNs >= 0 && !m_unplugged)
        consider(m_unplugAtNs);
    if (m_replugAtNs >= 0)
        consider(m_replugAtNs);
    if (m_writeLog.hasUnflushed())
        consider(m_lastLogFlushNs + NsPerSecond);
    if (m_terminal.isOpen() && now < m_masterQuietUntilNs)
        consider(m_masterQuietUntilNs);
    return wakeUp;
}
