/*
 * Carries a signal from its handler to Qt's event loop through a pipe. The handler writes the
 * signal's number as one byte; a notifier on the read end then emits signalReceived() in the
 * watcher's thread. The pipe is global because a signal handler is given no object.
 */
#include "signalwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = { -1, -1 };
QSocketNotifier *pipeNotifier = nullptr;

// Closing the terminal (SIGHUP) ends a run like any other request to end.
constexpr int EndingSignals[] = { SIGINT, SIGTERM, SIGHUP };
constexpr int EndingSignalCount = int(sizeof EndingSignals / sizeof EndingSignals[0]);
// What the watcher replaced, put back when it goes.
struct sigaction previousActions[EndingSignalCount];

extern "C" void writeSignalToPipe(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Only async-signal-safe calls are allowed here, so no Qt; a full pipe loses the byte rather
    // than blocking.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

void setDisposition(int signalNumber, void (*handler)(int), struct sigaction *previous)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, previous);
}

// Both ends non-blocking and closed across exec, so the game never inherits them.
bool openPipe()
{
#ifdef Q_OS_LINUX
    return ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0;
#else
    if (::pipe(pipeFds) != 0)
        return false;
    for (const int fd : pipeFds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
#endif
}

} // namespace

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    if (pipeFds[0] >= 0)
        return; // one watcher per process
    if (!openPipe()) {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    pipeNotifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(pipeNotifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // Empties the pipe: with nothing left, the non-blocking read fails and ends the loop.
        while (::read(pipeFds[0], &byte, 1) == 1)
            emit signalReceived(byte);
    });
    watching = true;

    // Handlers come last, since they write to the pipe opened above.
    for (int i = 0; i < EndingSignalCount; ++i)
        setDisposition(EndingSignals[i], writeSignalToPipe, &previousActions[i]);
}

SignalWatcher::~SignalWatcher()
{
    // A second watcher never set this, so it leaves the first one's handlers alone.
    if (!watching)
        return;
    // The old actions return before the pipe closes, so that no later signal writes to it.
    for (int i = 0; i < EndingSignalCount; ++i)
        ::sigaction(EndingSignals[i], &previousActions[i], nullptr);
    delete pipeNotifier; // before its descriptor goes
    pipeNotifier = nullptr;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}
