#pragma once

#include <QtGlobal>

#include <memory>

// Hands diagnostics to standard error from a thread of its own, so that a full or dead pipe
// behind it never stalls the thread that logs. Lines that do not fit the bounded queue, or
// that the stream no longer takes, are dropped and counted. One per process.
class StderrWriter
{
public:
    static constexpr qint64 DefaultQueueBytes = 256 * 1024;

    explicit StderrWriter(qint64 maxQueuedBytes = DefaultQueueBytes);
    // Puts the previous message handler back, then gives the thread a short, bounded time to
    // write what is still queued; a thread stuck on a stream that takes nothing is left to the
    // end of the process.
    ~StderrWriter();

    StderrWriter(const StderrWriter &) = delete;
    StderrWriter &operator=(const StderrWriter &) = delete;

    // Installs the message handler and starts the writing thread; false if one is installed.
    bool install();
    // Lines given up so far: the queue was full, or the stream failed.
    qint64 droppedLines() const;

    struct State;

private:
    std::shared_ptr<State> state;
    bool installed = false;
};
