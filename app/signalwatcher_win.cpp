#include "signalwatcher.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMutex>

#include <csignal>

#include <windows.h>

namespace {

// The console's control handler runs on a thread the system makes for each event, so it
// reaches the watcher only under this lock, and only by a queued call.
QMutex watcherLock;
SignalWatcher *activeWatcher = nullptr;
// Set once the watcher is gone, which main() lets happen only after the orderly end. Never
// closed: a handler may still be waiting on it while the process ends.
HANDLE watcherGone = nullptr;

void requestEnd(SignalWatcher *watcher, int signalNumber)
{
    QMetaObject::invokeMethod(
        watcher, [watcher, signalNumber] { emit watcher->signalReceived(signalNumber); },
        Qt::QueuedConnection);
}

BOOL WINAPI consoleControl(DWORD type)
{
    int signalNumber = 0;
    switch (type) {
    case CTRL_C_EVENT:
        signalNumber = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        signalNumber = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signalNumber = SIGTERM;
        break;
    default:
        return FALSE;
    }
    {
        QMutexLocker locker(&watcherLock);
        if (!activeWatcher)
            return FALSE;
        requestEnd(activeWatcher, signalNumber);
    }
    // After these three the system ends the process as soon as the handler returns (or at its
    // own time-out), so the handler holds it until the orderly end is done.
    if (signalNumber == SIGTERM)
        ::WaitForSingleObject(watcherGone, INFINITE);
    return TRUE;
}

// A program with windows gets no console events for logging off and shutting down: its
// windows are asked WM_QUERYENDSESSION instead, and once every program has agreed the system
// may end them at any moment. So the answer is "not yet", with a reason the system shows,
// and the orderly end begins; the session end goes on once the program has exited.
class SessionEndFilter : public QAbstractNativeEventFilter
{
public:
    explicit SessionEndFilter(SignalWatcher *watcher)
        : watcher(watcher)
    { }

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    bool nativeEventFilter(const QByteArray &, void *message, qintptr *result) override
#else
    bool nativeEventFilter(const QByteArray &, void *message, long *result) override
#endif
    {
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != WM_QUERYENDSESSION)
            return false;
        if (!ending) {
            ending = true;
            ::ShutdownBlockReasonCreate(msg->hwnd, L"Veltra is stopping the receiver");
            requestEnd(watcher, SIGTERM);
        }
        *result = FALSE;
        return true;
    }

private:
    SignalWatcher *watcher;
    bool ending = false;
};

SessionEndFilter *sessionEndFilter = nullptr;

} // namespace

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    QMutexLocker locker(&watcherLock);
    if (activeWatcher)
        return; // one watcher per process
    if (!watcherGone)
        watcherGone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!watcherGone || !::SetConsoleCtrlHandler(consoleControl, TRUE))
        return;
    ::ResetEvent(watcherGone);
    activeWatcher = this;
    watching = true;
    if (QCoreApplication *app = QCoreApplication::instance()) {
        sessionEndFilter = new SessionEndFilter(this);
        app->installNativeEventFilter(sessionEndFilter);
    }
}

SignalWatcher::~SignalWatcher()
{
    if (!watching)
        return;
    if (sessionEndFilter) {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(sessionEndFilter);
        delete sessionEndFilter;
        sessionEndFilter = nullptr;
    }
    {
        QMutexLocker locker(&watcherLock);
        activeWatcher = nullptr;
    }
    ::SetConsoleCtrlHandler(consoleControl, FALSE);
    ::SetEvent(watcherGone);
}
