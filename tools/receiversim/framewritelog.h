#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

// The per-frame write times a latency benchmark lines up against the host's datagrams.
class FrameWriteLog
{
public:
    FrameWriteLog() = default;
    ~FrameWriteLog();
    FrameWriteLog(const FrameWriteLog &) = delete;
    FrameWriteLog &operator=(const FrameWriteLog &) = delete;

    // Opens path for appending; on failure returns false and leaves the reason in errorText().
    bool open(const QByteArray &path);

    bool isOpen() const { return m_file != nullptr; }

    // Buffers "<counter> <monotonicNs>\n"; nothing reaches the file until flush().
    void record(quint32 counter, qint64 monotonicNs);

    // True while recorded lines wait for flush(); the caller bounds how long they wait.
    bool hasUnflushed() const { return m_unflushed; }
    void flush();

    const QByteArray &errorText() const { return m_error; }

private:
    std::FILE *m_file = nullptr;
    bool m_unflushed = false;
    QByteArray m_error;
};
