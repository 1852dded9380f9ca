#pragma once

#include "simoptions.h"

#include <QByteArray>
#include <QtGlobal>

#include <csignal>
#include <deque>

class FrameWriteLog;
class PseudoTerminal;
class SlaveLink;

// The receiver's behaviour on the master side of the pty: commands in, paced frames out.
class ReceiverSimulator
{
public:
    ReceiverSimulator(const SimOptions &options, PseudoTerminal &terminal, SlaveLink &link,
        FrameWriteLog &writeLog);

    // Serves until *stopRequested becomes non-zero or stdin reaches end of file. Signals
    // blocked by the caller are let through only while waiting, with pollMask in force, so a
    // signal can never slip in between checking the flag and going to sleep.
    void run(const volatile std::sig_atomic_t *stopRequested, const sigset_t &pollMask);

    quint32 framesWritten() const { return m_lastCounter; }
    quint64 framesSkipped() const { return m_skipped; }

private:
    enum class SegmentKind { Frame, Noise, Reply };

    struct Segment
    {
        QByteArray bytes;
        int written = 0;
        SegmentKind kind = SegmentKind::Frame;
        quint32 counter = 0; // Frame
        QByteArray logLine; // Reply: printed once its last byte is out
    };

    // One line of the event log on stdout, flushed at once.
    void printEvent(const QByteArray &line) const;
    bool readStdin();
    void readCommands(qint64 now);
    void handleCommand(char byte, qint64 now);
    void startStreaming(qint64 now);
    void answerSerialRequest();
    void emitDueFrames(qint64 now);
    void emitFrame();
    void flushOutput();
    bool mayUnplug() const;
    void unplug(qint64 now);
    void replug(qint64 now);
    void updateSilence(qint64 now);
    qint64 frameDeadline() const;
    qint64 burstNs() const;
    // --burst-ms: the handover that takes a frame due at deadline.
    qint64 handoverOf(qint64 deadline) const;
    qint64 nextWakeUp(qint64 now) const;

    const SimOptions m_options;
    PseudoTerminal &m_terminal;
    SlaveLink &m_link;
    FrameWriteLog &m_writeLog;

    const double m_periodNs;
    bool m_streaming = false;
    bool m_unplugged = false;
    int m_pulls = 0;
    QByteArray m_serialDigits;
    qint64 m_anchorNs = 0; // deadline of frame slot 0 since streaming last (re)started
    qint64 m_slot = 0; // next frame slot after the anchor
    qint64 m_nextBurstNs = 0; // --burst-ms: when the frames held back are next handed over
    qint64 m_unplugAtNs = -1; // armed when streaming first starts on the current port
    qint64 m_replugAtNs = -1; // armed at an unplug that a replug follows
    qint64 m_silentAtNs = -1; // armed when streaming first starts
    qint64 m_resumeAtNs = -1; // armed when the silence begins, if it ends
    bool m_silent = false;
    qint64 m_lastLogFlushNs = 0;
    qint64 m_masterQuietUntilNs = 0;

    quint32 m_lastCounter = 0; // counter of the newest frame begun
    quint64 m_skipped = 0;
    quint32 m_noiseState = 0x9E3779B9u;

    // Bytes handed out in order; only its head may be partly written. A new frame starts only
    // when it is empty, which keeps the stream framed whatever the reader does.
    std::deque<Segment> m_output;
};
